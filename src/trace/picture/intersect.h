#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "scene/scene.h"
#include "trace/picture/ray.h"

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

// The sphere test's distance, or nothing on a miss. The quadratic's leading coefficient
// d . d is taken as 1: shorter directions (shadow rays toward a light closer than one
// unit) go through the same formulas unchanged. Takes the squared radius, so a caller
// testing many rays against one sphere can keep it; r * r is the same value either way.
inline std::optional<double> sphere_distance(const Ray& ray, Vec3 center, double radius_sq) {
    const Vec3 oc = sub(ray.origin, center);
    const double b = dot(oc, ray.direction);
    const double cc = dot(oc, oc);
    const double rr_minus_cc = radius_sq - cc;
    const double bb = b * b;
    const double disc = bb + rr_minus_cc;
    if (disc < 0.0) return std::nullopt;

    const double s = std::sqrt(disc);
    const double near_root = -b - s;
    if (near_root > kMinHitDistance) return near_root;
    const double far_root = s - b;
    if (far_root > kMinHitDistance) return far_root;
    return std::nullopt;
}

inline std::optional<double> sphere_distance(const Ray& ray, const Sphere& sphere) {
    return sphere_distance(ray, sphere.center, sphere.radius * sphere.radius);
}

// The one NaN that hits are ranked and recorded with. Which NaN an operation yields from
// two NaN operands is the processor's choice (x86 keeps the first operand's), so the sign
// of a NaN distance that several NaN inputs meet in follows the order the compiler gave
// the operands of each + and * in that code path; and hits are ranked by the total order,
// which reads the sign. Positive, so a NaN distance comes after every number: a plane hit
// there is seen only where nothing else is hit, and it never hides a nearer blocker.
inline constexpr double kNanDistance = std::numeric_limits<double>::quiet_NaN();
static_assert(std::bit_cast<std::uint64_t>(kNanDistance) >> 63 == 0);

// A distance as hits are ranked by the total order: any NaN becomes kNanDistance.
inline double ranked_distance(double t) { return std::isnan(t) ? kNanDistance : t; }

// The plane test's distance, or nothing on a miss. A NaN in the plane's data (or the
// ray's) passes both tests and yields a NaN distance of any sign: rank it through
// ranked_distance. Finite planes and rays, as the plane set and the four-ray queries
// take, never yield one.
inline std::optional<double> plane_distance(const Ray& ray, const Plane& plane) {
    const double denom = dot(ray.direction, plane.normal);
    if (std::abs(denom) < kParallelLimit) return std::nullopt;
    const double t = dot(sub(plane.point, ray.origin), plane.normal) / denom;
    if (t <= kMinHitDistance) return std::nullopt;
    return t;
}

// The record of a hit at distance t, which the object's distance test found for ray.
HitRecord make_hit_record(const Ray& ray, const Sphere& sphere, double t);
HitRecord make_hit_record(const Ray& ray, const Plane& plane, double t);
HitRecord make_hit_record(const Ray& ray, const SceneObject& object, double t);
// The same for the scene's object of that index.
HitRecord make_hit_record(const Ray& ray, const Scene& scene, std::size_t object, double t);

// The distance test of either kind of object.
std::optional<double> hit_distance(const Ray& ray, const SceneObject& object);
// The same for the scene's object of that index: the shadow queries' retest of a known
// blocker, inline as it was when the objects were one list.
inline std::optional<double> hit_distance(const Ray& ray, const Scene& scene,
                                          std::size_t object) {
    if (scene.is_sphere(object)) return sphere_distance(ray, scene.spheres[object]);
    return plane_distance(ray, scene.plane_at(object));
}

std::optional<HitRecord> intersect(const Ray& ray, const SceneObject& object);

// The nearest hit over the scene's objects in list order; the earlier object wins ties.
std::optional<HitRecord> nearest_hit(const Scene& scene, const Ray& ray);

// The distance of nearest_hit without building its record: what a shadow query needs.
std::optional<double> nearest_hit_distance(const Scene& scene, const Ray& ray);

}  // namespace tavelorn
