#include "trace/picture/intersect.h"

#include <variant>

#include "trace/lanes/total_order.h"

namespace tavelorn {
namespace {

// origin.i + direction.i * t per component.
Vec3 point_at(const Ray& ray, double t) { return add(ray.origin, scale(ray.direction, t)); }

constexpr std::size_t kNoIndex = static_cast<std::size_t>(-1);

struct NearestDistance {
    std::size_t object = kNoIndex;
    double distance = 0.0;
};

// Distances compare by the total order: a NaN distance from a plane, as kNanDistance,
// lands after every number, and ties go to the earlier object.
void offer(NearestDistance& best, std::optional<double> t, std::size_t object) {
    if (!t) return;
    const double distance = ranked_distance(*t);
    if (best.object == kNoIndex || total_order_less(distance, best.distance)) {
        best = NearestDistance{object, distance};
    }
}

// Every sphere, then every plane: the list order.
NearestDistance find_nearest(const Scene& scene, const Ray& ray) {
    NearestDistance best;
    for (std::size_t i = 0; i < scene.spheres.size(); ++i) {
        offer(best, sphere_distance(ray, scene.spheres[i]), i);
    }
    for (std::size_t i = 0; i < scene.planes.size(); ++i) {
        offer(best, plane_distance(ray, scene.planes[i]), scene.spheres.size() + i);
    }
    return best;
}

}  // namespace

HitRecord make_hit_record(const Ray& ray, const Sphere& sphere, double t) {
    const Vec3 point = point_at(ray, t);
    // Outward even when the ray starts inside the sphere.
    const Vec3 normal = normalize(sub(point, sphere.center));
    return HitRecord{t, point, normal, sphere.material};
}

HitRecord make_hit_record(const Ray& ray, const Plane& plane, double t) {
    const Vec3 point = point_at(ray, t);
    // The normal faces the side the ray arrives from.
    const double denom = dot(ray.direction, plane.normal);
    const Vec3 normal = denom < 0.0 ? plane.normal : negate(plane.normal);
    return HitRecord{t, point, normal, plane.material};
}

HitRecord make_hit_record(const Ray& ray, const SceneObject& object, double t) {
    return std::visit([&](const auto& o) { return make_hit_record(ray, o, t); }, object);
}

HitRecord make_hit_record(const Ray& ray, const Scene& scene, std::size_t object, double t) {
    return visit_object(scene, object,
                        [&](const auto& o) { return make_hit_record(ray, o, t); });
}

std::optional<double> hit_distance(const Ray& ray, const SceneObject& object) {
    if (const auto* sphere = std::get_if<Sphere>(&object)) return sphere_distance(ray, *sphere);
    return plane_distance(ray, std::get<Plane>(object));
}

std::optional<HitRecord> intersect(const Ray& ray, const SceneObject& object) {
    const std::optional<double> t = hit_distance(ray, object);
    if (!t) return std::nullopt;
    return make_hit_record(ray, object, *t);
}

std::optional<HitRecord> nearest_hit(const Scene& scene, const Ray& ray) {
    const NearestDistance best = find_nearest(scene, ray);
    if (best.object == kNoIndex) return std::nullopt;
    return make_hit_record(ray, scene, best.object, best.distance);
}

std::optional<double> nearest_hit_distance(const Scene& scene, const Ray& ray) {
    const NearestDistance best = find_nearest(scene, ray);
    if (best.object == kNoIndex) return std::nullopt;
    return best.distance;
}

}  // namespace tavelorn
