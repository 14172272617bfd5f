#include "trace/accelerated_scene.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include "trace/bvh_traversal.h"
#include "trace/coincident_spheres.h"
#include "trace/shade.h"
#include "trace/shading.h"
#include "trace/sphere_scan.h"
#include "trace/traversal_choice.h"
#include "trace/wide_traversal.h"

namespace tavelorn {
namespace {

// Scene coordinates (centres, radii, plane points and normals, lights, camera) up to this
// magnitude, and ray origins up to kMaxOriginMagnitude, keep every product of the sphere,
// plane and box tests finite: |oc|^2 stays below 1e122 and a plane's dot below 1e91.
constexpr double kMaxSceneMagnitude = 1e30;
constexpr double kMaxOriginMagnitude = 1e60;
// A direction's squared length as dot() computes it for a unit vector, with room for the
// rounding of normalize; the padding of the box tests allows for this much.
constexpr double kMaxDirectionLengthSq = 1.0 + 0x1p-46;
// The shininess range the scene reader produces. Within it, and with finite numbers, a
// light of intensity 0 adds exactly +0 or -0 to every sum (a = 0, and diff and s are
// finite), which changes no sum, so its shadow query can be skipped.
constexpr double kMinDarkShininess = 1.0;
constexpr double kMaxDarkShininess = 512.0;
// Up to this many leaves (four spheres each) a scan beats the hierarchy: it needs no box
// tests and no divisions to set a ray up.
constexpr std::size_t kMaxScannedQuads = 4;

bool finite(double v) { return std::isfinite(v); }
bool finite(Vec3 v) { return finite(v.x) && finite(v.y) && finite(v.z); }
bool small(double v) { return std::abs(v) <= kMaxSceneMagnitude; }
bool small(Vec3 v) { return small(v.x) && small(v.y) && small(v.z); }

bool finite(const Material& m) {
    return finite(m.color) && finite(m.reflectivity) && finite(m.specular) &&
           finite(m.shininess);
}

const Material& material_of(const SceneObject& object) {
    if (const auto* sphere = std::get_if<Sphere>(&object)) return sphere->material;
    return std::get<Plane>(object).material;
}

// Needs every object finite and small, as the hierarchy and plane set hold them (an
// outlier plane's normal may be infinite, and a Lambert factor of inf times a falloff of
// 0 is a NaN), and finite materials (likewise an infinite specular).
bool dark_lights_add_nothing(const Scene& scene, const OutlierList& outliers) {
    if (!outliers.empty()) return false;
    for (const SceneObject& object : scene.objects) {
        const Material& material = material_of(object);
        if (!finite(material)) return false;
        const double shininess = material.shininess;
        if (!(shininess >= kMinDarkShininess && shininess <= kMaxDarkShininess)) return false;
    }
    return true;
}

// The distance test of either kind of object: the list scan's formulas.
std::optional<double> hit_distance(const Ray& ray, const SceneObject& object) {
    if (const auto* sphere = std::get_if<Sphere>(&object)) return sphere_distance(ray, *sphere);
    return plane_distance(ray, std::get<Plane>(object));
}

}  // namespace

bool fits_accelerated_tracing(const Scene& scene) {
    if (scene.objects.size() > SphereBvh::kMaxSpheres) return false;
    for (const PointLight& light : scene.lights) {
        if (!finite(light.position) || !small(light.position)) return false;
        if (!finite(light.intensity) || !finite(light.color)) return false;
    }
    const Camera& camera = scene.camera;
    return finite(camera.position) && small(camera.position) && finite(camera.field_of_view);
}

bool fits_hierarchy(const SceneObject& object) {
    if (const auto* sphere = std::get_if<Sphere>(&object)) {
        return finite(sphere->center) && small(sphere->center) && finite(sphere->radius) &&
               small(sphere->radius);
    }
    const auto& plane = std::get<Plane>(object);
    return finite(plane.point) && small(plane.point) && finite(plane.normal) &&
           small(plane.normal);
}

bool AcceleratedScene::fits_fast_queries(const Ray& ray) {
    const Vec3 o = ray.origin;
    const bool origin_fits = std::abs(o.x) <= kMaxOriginMagnitude &&
                             std::abs(o.y) <= kMaxOriginMagnitude &&
                             std::abs(o.z) <= kMaxOriginMagnitude;
    // NaN fails the comparison; an infinite component makes the dot infinite or NaN.
    return origin_fits && dot(ray.direction, ray.direction) <= kMaxDirectionLengthSq;
}

LaneWidth widest_lane_width() {
    return four_lane_supported() ? LaneWidth::kFour : LaneWidth::kTwo;
}

AcceleratedScene::AcceleratedScene(SharedScene scene, LaneWidth lanes,
                                   std::size_t build_threads)
    : AcceleratedScene(*scene, lanes, build_threads) {
    owned_ = std::move(scene);
}

AcceleratedScene::AcceleratedScene(const Scene& scene, LaneWidth lanes,
                                   std::size_t build_threads)
    : scene_(&scene), list_scan_(!fits_accelerated_tracing(scene)), lanes_(lanes) {
    if (list_scan_) {
        lights_ = scene.lights;
        light_arrays_ = LightArrays(lights_, false);
        return;
    }
    std::size_t sphere_count = 0;
    for (const SceneObject& object : scene.objects) {
        if (std::holds_alternative<Sphere>(object)) ++sphere_count;
    }
    // The spheres that go into the hierarchy, in list order: their object indices rise,
    // so ties keep resolving to the lower index.
    SphereBvh::SphereList spheres;
    spheres.reserve(sphere_count);
    {
        CoincidentSpheres copies(scene.objects);
        for (std::uint32_t i = 0; i < scene.objects.size(); ++i) {
            const SceneObject& object = scene.objects[i];
            const auto* sphere = std::get_if<Sphere>(&object);
            if (sphere != nullptr && !copies.first_copy(i)) {
                continue;
            }
            if (!fits_hierarchy(object)) {
                outliers_.add(object, i);
                beyond_spheres_.add(object, i);
            } else if (sphere != nullptr) {
                spheres.push_back(BvhSphere{sphere->center, sphere->radius, i});
            } else {
                planes_.add(std::get<Plane>(object), i);
                beyond_spheres_.add(object, i);
            }
        }
    }
    // The build sorts the list in place and frees it when done.
    bvh_ = SphereBvh::build(std::move(spheres), build_threads);
    scan_ =
        bvh_.quads().size() <= kMaxScannedQuads || scan_costs_less(bvh_, scene.camera.position);
    // The four-wide walk reads only the quads, so the binary nodes go as they are collapsed.
    if (lanes_ == LaneWidth::kFour && !scan_) wide_ = WideBvh::collapse_releasing(bvh_);
    padding_ = make_padding(bvh_);

    const bool skip_dark = dark_lights_add_nothing(scene, outliers_);
    for (const PointLight& light : scene.lights) {
        if (skip_dark && light.intensity == 0.0) continue;
        lights_.push_back(light);
    }
    light_arrays_ = LightArrays(lights_, lanes_ == LaneWidth::kFour);
    plain_ = outliers_.empty();
}

inline void AcceleratedScene::fast_nearest(const Ray& ray, BvhHit& best) const {
    planes_.nearest(ray, best);
    if (bvh_.empty()) {
        // Planes only.
    } else if (scan_) {
        if (lanes_ == LaneWidth::kFour) {
            scan_nearest_sphere_four_lane(bvh_, ray, best);
        } else {
            scan_nearest_sphere_two_lane(bvh_, ray, best);
        }
    } else if (lanes_ == LaneWidth::kFour) {
        nearest_sphere_hit_four_lane(wide_, bvh_, padding_, ray, best);
    } else {
        nearest_sphere_hit_two_lane(bvh_, padding_, ray, best);
    }
}

std::optional<HitRecord> AcceleratedScene::nearest_hit_otherwise(const Ray& ray) const {
    BvhHit best;
    if (list_scan_) return tavelorn::nearest_hit(*scene_, ray);
    if (!fits_fast_queries(ray)) {
        if (finite(ray.origin)) return tavelorn::nearest_hit(*scene_, ray);
        beyond_spheres_.nearest(ray, best);
    } else {
        fast_nearest(ray, best);
        outliers_.nearest(ray, best);
    }
    if (best.object == kNoObject) return std::nullopt;
    return make_hit_record(ray, scene_->objects[best.object], best.distance);
}

std::optional<HitRecord> AcceleratedScene::nearest_hit(const Ray& ray) const {
    if (!plain_ || !fits_fast_queries(ray)) [[unlikely]] {
        return nearest_hit_otherwise(ray);
    }
    BvhHit best;
    fast_nearest(ray, best);
    if (best.object == kNoObject) return std::nullopt;
    return make_hit_record(ray, scene_->objects[best.object], best.distance);
}

inline bool AcceleratedScene::fast_blocked(const Ray& ray, double limit,
                                           std::uint32_t& blocker) const {
    // Every distance here is finite, so some hit lies below limit exactly when the
    // nearest does, whichever object is tried first. blocker only ever names an object
    // of the hierarchy or the plane set.
    if (blocker != kNoObject) {
        const std::optional<double> t = hit_distance(ray, scene_->objects[blocker]);
        if (t && *t < limit) return true;
    }
    if (const std::uint32_t plane = planes_.any_before(ray, limit); plane != kNoObject) {
        blocker = plane;
        return true;
    }
    if (bvh_.empty()) return false;
    std::uint32_t sphere = kNoObject;
    if (scan_) {
        sphere = lanes_ == LaneWidth::kFour ? scan_any_sphere_four_lane(bvh_, ray, limit)
                                            : scan_any_sphere_two_lane(bvh_, ray, limit);
    } else {
        sphere = lanes_ == LaneWidth::kFour
                     ? any_sphere_hit_four_lane(wide_, bvh_, padding_, ray, limit)
                     : any_sphere_hit_two_lane(bvh_, padding_, ray, limit);
    }
    if (sphere == kNoObject) return false;
    blocker = sphere;
    return true;
}

bool AcceleratedScene::blocked_otherwise(const Ray& ray, double limit,
                                         std::uint32_t& blocker) const {
    if (list_scan_) {
        const std::optional<double> t = nearest_hit_distance(*scene_, ray);
        return t && *t < limit;
    }
    if (!fits_fast_queries(ray)) {
        if (!finite(ray.origin)) {
            return beyond_spheres_.shadow(ray, limit) == OutlierList::Shadow::kBlocked;
        }
        const std::optional<double> t = nearest_hit_distance(*scene_, ray);
        return t && *t < limit;
    }
    // A plane among the outliers may hide every hit behind a NaN distance: ask it first.
    if (outliers_.may_yield_nan()) {
        switch (outliers_.shadow(ray, limit)) {
            case OutlierList::Shadow::kHidden:
                return false;
            case OutlierList::Shadow::kBlocked:
                return true;
            case OutlierList::Shadow::kClear:
                return fast_blocked(ray, limit, blocker);
        }
    }
    return fast_blocked(ray, limit, blocker) ||
           outliers_.shadow(ray, limit) == OutlierList::Shadow::kBlocked;
}

bool AcceleratedScene::blocked(const Ray& ray, double limit, std::uint32_t& blocker) const {
    if (!plain_ || !fits_fast_queries(ray)) [[unlikely]] {
        return blocked_otherwise(ray, limit, blocker);
    }
    return fast_blocked(ray, limit, blocker);
}

Vec3 trace(const AcceleratedScene& scene, const Ray& ray, int depth) {
    // Dropping dark lights assumes a view direction of at most unit length; rays traced
    // further down are normalised.
    if (scene.uses_list_scan() || !AcceleratedScene::fits_fast_queries(ray)) {
        return trace(scene.scene(), ray, depth);
    }
    return trace_with(scene, ray, depth);
}

Vec3 trace(const ShadowMemo& memo, const Ray& ray, int depth) {
    if (memo.scene().uses_list_scan() || !AcceleratedScene::fits_fast_queries(ray)) {
        return trace(memo.scene().scene(), ray, depth);
    }
    return trace_with(memo, ray, depth);
}

}  // namespace tavelorn
