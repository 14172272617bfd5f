#include "trace/picture/intersect.h"

#include <variant>

#include "trace/lanes/total_order.h"

namespace tavelorn {
namespace {

std::optional<double> hit_distance(const Ray& ray, const SceneObject& object) {
    if (const auto* sphere = std::get_if<Sphere>(&object)) return sphere_distance(ray, *sphere);
    return plane_distance(ray, std::get<Plane>(object));
}

// origin.i + direction.i * t per component.
Vec3 point_at(const Ray& ray, double t) { return add(ray.origin, scale(ray.direction, t)); }

struct NearestDistance {
    const SceneObject* object = nullptr;
    double distance = 0.0;
};

// Distances compare by the total order: a NaN distance from a plane, as kNanDistance,
// lands after every number, and ties go to the earlier object.
NearestDistance find_nearest(const Scene& scene, const Ray& ray) {
    NearestDistance best;
    for (const SceneObject& object : scene.objects) {
        const std::optional<double> t = hit_distance(ray, object);
        if (!t) continue;
        const double distance = ranked_distance(*t);
        if (best.object == nullptr || total_order_less(distance, best.distance)) {
            best = NearestDistance{&object, distance};
        }
    }
    return best;
}

}  // namespace

HitRecord make_hit_record(const Ray& ray, const SceneObject& object, double t) {
    const Vec3 point = point_at(ray, t);
    if (const auto* sphere = std::get_if<Sphere>(&object)) {
        // Outward even when the ray starts inside the sphere.
        const Vec3 normal = normalize(sub(point, sphere->center));
        return HitRecord{t, point, normal, sphere->material};
    }
    const auto& plane = std::get<Plane>(object);
    // The normal faces the side the ray arrives from.
    const double denom = dot(ray.direction, plane.normal);
    const Vec3 normal = denom < 0.0 ? plane.normal : negate(plane.normal);
    return HitRecord{t, point, normal, plane.material};
}

std::optional<HitRecord> intersect(const Ray& ray, const SceneObject& object) {
    const std::optional<double> t = hit_distance(ray, object);
    if (!t) return std::nullopt;
    return make_hit_record(ray, object, *t);
}

std::optional<HitRecord> nearest_hit(const Scene& scene, const Ray& ray) {
    const NearestDistance best = find_nearest(scene, ray);
    if (best.object == nullptr) return std::nullopt;
    return make_hit_record(ray, *best.object, best.distance);
}

std::optional<double> nearest_hit_distance(const Scene& scene, const Ray& ray) {
    const NearestDistance best = find_nearest(scene, ray);
    if (best.object == nullptr) return std::nullopt;
    return best.distance;
}

}  // namespace tavelorn
