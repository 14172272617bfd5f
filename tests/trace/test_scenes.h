#pragma once

#include <cstdint>
#include <ostream>
#include <utility>
#include <variant>
#include <vector>

#include "scene/scene.h"
#include "trace/picture/camera.h"
#include "trace/picture/reference_trace.h"

namespace tavelorn::testing {

// The matte grey of the shading examples: no reflection, no highlight.
inline Material matte(Vec3 color = {0.2, 0.2, 0.2}) {
    return Material{.color = color, .reflectivity = 0.0, .specular = 0.0, .shininess = 72.0};
}

inline SceneObject sphere(Vec3 center, double radius, Material material = matte()) {
    return Sphere{.center = center, .radius = radius, .material = material};
}

inline SceneObject plane(Vec3 point, Vec3 normal, Material material = matte()) {
    return Plane{.point = point, .normal = normal, .material = material};
}

// A scene of objects listed in any order: its spheres in the order given, then its planes
// in the order given, as every scene holds them.
inline Scene scene_of(const std::vector<SceneObject>& objects, std::vector<PointLight> lights,
                      Camera camera) {
    Scene scene;
    for (const SceneObject& object : objects) {
        if (const auto* sphere = std::get_if<Sphere>(&object)) {
            scene.spheres.push_back(*sphere);
        } else {
            scene.planes.push_back(std::get<Plane>(object));
        }
    }
    scene.lights = std::move(lights);
    scene.camera = camera;
    return scene;
}

// A scene written as one list of objects, for tables of cases.
struct ListedScene {
    std::vector<SceneObject> objects;
    std::vector<PointLight> lights;
    Camera camera;

    Scene scene() const { return scene_of(objects, lights, camera); }
};

inline PointLight white_light(Vec3 position, double intensity) {
    return PointLight{.position = position, .intensity = intensity, .color = {1.0, 1.0, 1.0}};
}

// A camera at the origin looking along +x.
inline Camera camera(std::uint64_t width, std::uint64_t height, double field_of_view = 55.0) {
    return Camera{
        .width = width, .height = height, .field_of_view = field_of_view, .position = {}};
}

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    friend bool operator==(const Rgb&, const Rgb&) = default;
    // GoogleTest calls this to print a value in a failure message. The int casts matter because a
    // uint8_t streams as a character: 65 would show as A.
    friend void PrintTo(const Rgb& c, std::ostream* os) {
        *os << '(' << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ')';
    }
};

inline Rgb to_bytes(Vec3 colour) {
    return {channel_to_byte(colour.x), channel_to_byte(colour.y), channel_to_byte(colour.z)};
}

// Every pixel of the scene's camera image, row by row, as a render worker makes them.
inline std::vector<Rgb> render(const Scene& scene) {
    const Camera& cam = scene.camera;
    // Computed once, since the camera is the same for all pixels.
    const CameraValues values = make_camera_values(cam);
    std::vector<Rgb> pixels;
    // Rows are the outer loop, so pixel (x, y) is at index y * width + x: (3, 2) in an image 16
    // wide is at 35.
    for (std::uint64_t y = 0; y < cam.height; ++y) {
        for (std::uint64_t x = 0; x < cam.width; ++x) {
            pixels.push_back(to_bytes(trace(scene, primary_ray(cam, values, x, y), 0)));
        }
    }
    return pixels;
}

}  // namespace tavelorn::testing
