#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "geometry/vec3.h"
#include "scene/scene_format.h"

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

// Spheres in file order, then planes in file order; lights never empty.
// Immutable once built and shared read-only by the render workers.
struct Scene {
    std::vector<SceneObject> objects;
    std::vector<PointLight> lights;
    Camera camera;
};

using SharedScene = std::shared_ptr<const Scene>;

}  // namespace tavelorn
