#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "geometry/vec3.h"

namespace tavelorn {

struct Material {
    Vec3 color;  // linear RGB, the file's 0..255 divided by 255, not clamped
    double reflectivity = 0.0;
    double specular = 0.0;
    double shininess = 1.0;
};

struct Sphere {
    Vec3 center;
    double radius = 1.0;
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

struct Camera {
    std::uint64_t width = 320;
    std::uint64_t height = 200;
    double field_of_view = 55.0;  // vertical, degrees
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
