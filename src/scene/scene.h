#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "geometry/vec3.h"
#include "scene/format/scene_format.h"

namespace tavelorn {

// A material or light made here is blank; the file's defaults for them, which for a
// material depend on its block, come from the builders (scene_builders.h).
struct Material {
    Vec3 color;  // linear RGB, the file's 0..255 divided by 255, not clamped
    double reflectivity = 0.0;
    double specular = 0.0;
    double shininess = 1.0;
};

struct Sphere {
    Vec3 center;
    double radius = scene_format::kDefaultRadius;
    Material material;
};

struct Plane {
    Vec3 point;
    Vec3 normal;  // unit length or zero
    Material material;
};

using SceneObject = std::variant<Sphere, Plane>;

struct PointLight {
    Vec3 position;
    double intensity = 0.0;
    Vec3 color;
};

// A camera made here is the file's default camera.
struct Camera {
    std::uint64_t width = static_cast<std::uint64_t>(scene_format::kDefaultWidth);
    std::uint64_t height = static_cast<std::uint64_t>(scene_format::kDefaultHeight);
    double field_of_view = scene_format::kDefaultFieldOfView;  // vertical, degrees
    Vec3 position;
};

// The objects are every sphere in file order, then every plane in file order: object
// index i < spheres.size() is sphere i, any other is plane i - spheres.size(). They are
// kept in two lists, as a sphere needs 16 bytes less than a plane. Lights never empty.
// Immutable once built and shared read-only by the render workers.
struct Scene {
    std::vector<Sphere> spheres;
    std::vector<Plane> planes;
    std::vector<PointLight> lights;
    Camera camera;

    std::size_t object_count() const { return spheres.size() + planes.size(); }
    bool is_sphere(std::size_t index) const { return index < spheres.size(); }
    const Plane& plane_at(std::size_t index) const { return planes[index - spheres.size()]; }
    // Object index as the sphere or the plane it is.
    SceneObject object(std::size_t index) const {
        if (is_sphere(index)) return spheres[index];
        return plane_at(index);
    }
};

// Calls f with the sphere or the plane that object index names.
template <class F>
decltype(auto) visit_object(const Scene& scene, std::size_t index, F&& f) {
    if (scene.is_sphere(index)) return f(scene.spheres[index]);
    return f(scene.plane_at(index));
}

using SharedScene = std::shared_ptr<const Scene>;

}  // namespace tavelorn
