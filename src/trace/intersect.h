#pragma once

#include <optional>

#include "scene/scene.h"
#include "trace/ray.h"

namespace tavelorn {

// A hit counts only beyond this ray parameter, so a ray never meets the surface it
// starts on.
inline constexpr double kMinHitDistance = 0.0001;
// A ray whose direction has |d . n| below this runs parallel to a plane.
inline constexpr double kParallelLimit = 0.0001;

struct HitRecord {
    double distance = 0.0;  // ray parameter t, always > kMinHitDistance
    Vec3 point;
    Vec3 normal;
    Material material;
};

std::optional<HitRecord> intersect(const Ray& ray, const SceneObject& object);

// The nearest hit over the scene's objects in list order; the earlier object wins ties.
std::optional<HitRecord> nearest_hit(const Scene& scene, const Ray& ray);

// The distance of nearest_hit without building its record: what a shadow query needs.
std::optional<double> nearest_hit_distance(const Scene& scene, const Ray& ray);

}  // namespace tavelorn
