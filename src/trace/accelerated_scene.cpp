#include "trace/accelerated_scene.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>
#include <variant>

#include "trace/hierarchy/coincident_spheres.h"
#include "trace/hierarchy/traversal_choice.h"
#include "trace/picture/reference_trace.h"
#include "trace/picture/shading.h"
#include "trace/queries/bvh_traversal.h"
#include "trace/queries/eight_ray_walk.h"
#include "trace/queries/packet_traversal.h"
#include "trace/queries/scattered_rays.h"
#include "trace/queries/shadow_packet_queries.h"
#include "trace/queries/sphere_scan.h"
#include "trace/queries/wide_traversal.h"

namespace tavelorn {
namespace {

// Scene coordinates (centres, radii, plane points and normals, lights, camera) up to this
// magnitude, and ray origins up to AcceleratedScene::kMaxOriginMagnitude, keep every product of
// the sphere, plane and box tests finite: |oc|^2 stays below 1e122 and a plane's dot below
// 1e91.
constexpr double kMaxSceneMagnitude = 1e30;
// The shininess range the scene reader produces. Within it, and with finite numbers, a
// light of intensity 0 adds exactly +0 or -0 to every sum (a = 0, and diff and s are
// finite), which changes no sum, so its shadow query can be skipped.
constexpr double kMinDarkShininess = 1.0;
constexpr double kMaxDarkShininess = 512.0;
// Up to this many leaves (four spheres each) a scan beats the hierarchy: it needs no box
// tests and no divisions to set a ray up.
constexpr std::size_t kMaxScannedQuads = 4;
// Up to this many lights the shader asks their shadow rays one by one, where walking them
// from the light pays; each light's boxes cost as much memory as the camera's.
constexpr std::size_t kMaxWalkedLights = 4;

bool finite(double v) { return std::isfinite(v); }
bool finite(Vec3 v) { return finite(v.x) && finite(v.y) && finite(v.z); }
bool small(double v) { return std::abs(v) <= kMaxSceneMagnitude; }
bool small(Vec3 v) { return small(v.x) && small(v.y) && small(v.z); }

bool finite(const Material& m) {
    return finite(m.color) && finite(m.reflectivity) && finite(m.specular) &&
           finite(m.shininess);
}

// Needs every object finite and small, as the hierarchy and plane set hold them (an
// outlier plane's normal may be infinite, and a Lambert factor of inf times a falloff of
// 0 is a NaN), and finite materials (likewise an infinite specular).
bool dark_lights_add_nothing(const Scene& scene, const OutlierList& outliers) {
    if (!outliers.empty()) return false;
    const auto plain = [](const Material& material) {
        const double shininess = material.shininess;
        return finite(material) && shininess >= kMinDarkShininess &&
               shininess <= kMaxDarkShininess;
    };
    for (const Sphere& sphere : scene.spheres) {
        if (!plain(sphere.material)) return false;
    }
    for (const Plane& plane : scene.planes) {
        if (!plain(plane.material)) return false;
    }
    return true;
}

// make_hit_record as a value that converts to the record, so that an optional is
// emplaced straight from the call instead of copying a finished record into it.
struct RecordOf {
    const Ray& ray;
    const Scene& scene;
    std::uint32_t sphere_count;
    std::uint32_t object;
    double distance;
    operator HitRecord() const {
        if (object < sphere_count) return make_hit_record(ray, scene.spheres[object], distance);
        return make_hit_record(ray, scene.planes[object - sphere_count], distance);
    }
};

}  // namespace

bool fits_accelerated_tracing(const Scene& scene) {
    if (scene.object_count() > SphereBvh::kMaxSpheres) return false;
    for (const PointLight& light : scene.lights) {
        if (!finite(light.position) || !small(light.position)) return false;
        if (!finite(light.intensity) || !finite(light.color)) return false;
    }
    const Camera& camera = scene.camera;
    return finite(camera.position) && small(camera.position) && finite(camera.field_of_view);
}

bool fits_hierarchy(const Sphere& sphere) {
    return finite(sphere.center) && small(sphere.center) && finite(sphere.radius) &&
           small(sphere.radius);
}

bool fits_hierarchy(const Plane& plane) {
    return finite(plane.point) && small(plane.point) && finite(plane.normal) &&
           small(plane.normal);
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
    : scene_(&scene),
      sphere_count_(static_cast<std::uint32_t>(scene.spheres.size())),
      list_scan_(!fits_accelerated_tracing(scene)),
      lanes_(lanes) {
    if (list_scan_) {
        lights_ = scene.lights;
        light_arrays_ = LightArrays(lights_, false);
        return;
    }
    // The spheres that go into the hierarchy, in list order: their object indices rise,
    // so ties keep resolving to the lower index.
    SphereBvh::SphereList spheres;
    spheres.reserve(scene.spheres.size());
    {
        CoincidentSpheres copies(scene.spheres);
        for (std::uint32_t i = 0; i < scene.spheres.size(); ++i) {
            const Sphere& sphere = scene.spheres[i];
            if (!copies.first_copy(i)) continue;
            if (!fits_hierarchy(sphere)) {
                outliers_.add(sphere, i);
                beyond_spheres_.add(sphere, i);
            } else {
                spheres.push_back(BvhSphere{sphere.center, sphere.radius, i});
            }
        }
    }
    for (std::uint32_t p = 0; p < scene.planes.size(); ++p) {
        const Plane& plane = scene.planes[p];
        const auto i = static_cast<std::uint32_t>(scene.spheres.size() + p);
        if (!fits_hierarchy(plane)) {
            outliers_.add(plane, i);
            beyond_spheres_.add(plane, i);
        } else {
            planes_.add(plane, i);
            packet_planes_.push_back(plane);
            packet_plane_objects_.push_back(i);
            beyond_spheres_.add(plane, i);
        }
    }
    plane_quads_ = plane_quads(packet_planes_, packet_plane_objects_);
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
    // Only a plain scene's camera rays need nothing but the hierarchy and the planes.
    if (plain_) camera_boxes_ = OriginBoxes(wide_, padding_, scene.camera.position);
    if (plain_ && !camera_boxes_.empty() && lights_.size() >= 2 &&
        lights_.size() <= kMaxWalkedLights) {
        for (const PointLight& light : lights_) {
            light_boxes_.emplace_back(wide_, padding_, light.position);
        }
    }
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
    return RecordOf{ray, *scene_, sphere_count_, best.object, best.distance};
}

std::optional<HitRecord> AcceleratedScene::nearest_hit(const Ray& ray) const {
    if (!plain_ || !fits_fast_queries(ray)) [[unlikely]] {
        return nearest_hit_otherwise(ray);
    }
    BvhHit best;
    fast_nearest(ray, best);
    if (best.object == kNoObject) return std::nullopt;
    return std::optional<HitRecord>(
        std::in_place, RecordOf{ray, *scene_, sphere_count_, best.object, best.distance});
}

bool AcceleratedScene::nearest_hits(Vec3 origin, const Vec3 directions[4],
                                    std::optional<HitRecord> hits[4]) const {
    static_assert(kPacketRays == 4);
    for (int i = 0; i < 4; ++i) {
        if (!fits_fast_queries(Ray{origin, directions[i]})) return false;
    }
    if (!plain_ || lanes_ != LaneWidth::kFour) {
        for (int i = 0; i < 4; ++i) hits[i] = nearest_hit(Ray{origin, directions[i]});
        return true;
    }
    BvhHit best[4];
    nearest_plane_hits_packet_four_lane(packet_planes_, packet_plane_objects_, origin,
                                        directions, best);
    if (bvh_.empty()) {
        // Planes only.
    } else if (scan_) {
        scan_nearest_sphere_hits_packet_four_lane(bvh_, origin, directions, best);
    } else if (!nearest_sphere_hits_packet_four_lane(wide_, bvh_, padding_, origin, directions,
                                                     best)) {
        // Directions of mixed signs: each ray walks on its own.
        for (int i = 0; i < 4; ++i) {
            nearest_sphere_hit_four_lane(wide_, bvh_, padding_, Ray{origin, directions[i]},
                                         best[i]);
        }
    }
    for (int i = 0; i < 4; ++i) {
        if (best[i].object == kNoObject) {
            hits[i].reset();
        } else {
            hits[i].emplace(RecordOf{Ray{origin, directions[i]}, *scene_, sphere_count_,
                                     best[i].object, best[i].distance});
        }
    }
    return true;
}

template <int kCount>
void AcceleratedScene::records_of(Vec3 origin, const Vec3* directions, const BvhHit* best,
                                  std::optional<HitRecord>* hits) const {
    for (int i = 0; i < kCount; ++i) {
        if (best[i].object == kNoObject) {
            hits[i].reset();
        } else {
            hits[i].emplace(RecordOf{Ray{origin, directions[i]}, *scene_, sphere_count_,
                                     best[i].object, best[i].distance});
        }
    }
}

bool AcceleratedScene::nearest_eight_hits(Vec3 origin, const Vec3 directions[8],
                                          std::optional<HitRecord> hits[8]) const {
    static_assert(kEightRays == 8);
    if (!camera_boxes_.serves(origin)) {
        return nearest_hits(origin, directions, hits) &&
               nearest_hits(origin, directions + 4, hits + 4);
    }
    for (int i = 0; i < 8; ++i) {
        if (!fits_fast_queries(Ray{origin, directions[i]})) return false;
    }
    BvhHit best[8];
    nearest_plane_hits_packet_four_lane(packet_planes_, packet_plane_objects_, origin,
                                        directions, best);
    nearest_plane_hits_packet_four_lane(packet_planes_, packet_plane_objects_, origin,
                                        directions + 4, best + 4);
    if (!nearest_sphere_hits_eight_lane(camera_boxes_, bvh_, origin, directions, best)) {
        for (int half = 0; half < 8; half += 4) {
            if (!nearest_sphere_hits_packet_four_lane(wide_, bvh_, padding_, origin,
                                                      directions + half, best + half)) {
                for (int i = half; i < half + 4; ++i) {
                    nearest_sphere_hit_four_lane(wide_, bvh_, padding_,
                                                 Ray{origin, directions[i]}, best[i]);
                }
            }
        }
    }
    records_of<8>(origin, directions, best, hits);
    return true;
}

bool AcceleratedScene::scans_scattered_rays() const {
    return plain_ && lanes_ == LaneWidth::kFour && (scan_ || bvh_.empty());
}

bool AcceleratedScene::blocked_scattered(const Ray rays[4], const double limits[4],
                                         int lanes_asked, int& blocked) const {
    if (!scans_scattered_rays()) return false;
    for (int i = 0; i < 4; ++i) {
        if ((lanes_asked >> i & 1) != 0 && !fits_fast_queries(rays[i])) return false;
    }
    blocked = scattered_blocked_four_lane(packet_planes_, bvh_, rays, limits, lanes_asked);
    return true;
}

bool AcceleratedScene::nearest_hits(const Ray rays[4], std::optional<HitRecord> hits[4]) const {
    static_assert(kScatteredRays == 4);
    if (!scans_scattered_rays()) return false;
    for (int i = 0; i < 4; ++i) {
        if (!fits_fast_queries(rays[i])) return false;
    }
    BvhHit best[4];
    scattered_nearest_hits_four_lane(packet_planes_, packet_plane_objects_, bvh_, rays, best);
    for (int i = 0; i < 4; ++i) {
        if (best[i].object == kNoObject) {
            hits[i].reset();
        } else {
            hits[i].emplace(
                RecordOf{rays[i], *scene_, sphere_count_, best[i].object, best[i].distance});
        }
    }
    return true;
}

inline bool AcceleratedScene::remembered_blocks(const Ray& ray, double limit,
                                                std::uint32_t blocker) const {
    if (blocker == kNoObject) return false;
    const std::optional<double> t = object_distance(ray, blocker);
    return t && *t < limit;
}

inline bool AcceleratedScene::spheres_block(const Ray& ray, double limit,
                                            std::uint32_t& blocker) const {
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

inline bool AcceleratedScene::fast_blocked(const Ray& ray, double limit,
                                           std::uint32_t& blocker) const {
    // Every distance here is finite, so some hit lies below limit exactly when the
    // nearest does, whichever object is tried first. blocker only ever names an object
    // of the hierarchy or the plane set.
    if (remembered_blocks(ray, limit, blocker)) return true;
    if (const std::uint32_t plane = planes_.any_before(ray, limit); plane != kNoObject) {
        blocker = plane;
        return true;
    }
    return spheres_block(ray, limit, blocker);
}

bool AcceleratedScene::blocked_otherwise(const Ray& ray, double limit,
                                         std::uint32_t& blocker) const {
    if (list_scan_) {
        const std::optional<double> t = nearest_hit_distance(*scene_, ray);
        return t && *t < limit;
    }
    if (!fits_fast_queries(ray)) {
        if (!finite(ray.origin)) {
            return beyond_spheres_.blocks(ray, limit);
        }
        const std::optional<double> t = nearest_hit_distance(*scene_, ray);
        return t && *t < limit;
    }
    return fast_blocked(ray, limit, blocker) || outliers_.blocks(ray, limit);
}

bool AcceleratedScene::blocked(const Ray& ray, double limit, std::uint32_t& blocker) const {
    if (!plain_ || !fits_fast_queries(ray)) [[unlikely]] {
        return blocked_otherwise(ray, limit, blocker);
    }
    return fast_blocked(ray, limit, blocker);
}

std::uint32_t AcceleratedScene::blocked_rays(const ShadowPacket& packet, std::uint32_t rays,
                                             std::uint32_t* blockers) const {
    // Rays walked together need the four-wide hierarchy's lanes, a plain scene and an
    // origin in range; the others, and rays whose direction is out of the range the fast
    // queries are proven for, go one by one.
    const bool together = plain_ && lanes_ == LaneWidth::kFour &&
                          fits_fast_queries(Ray{packet.origin, {0.0, 0.0, 0.0}});
    std::uint32_t blocked_mask = 0;
    std::uint32_t open = 0;
    for (std::uint32_t bits = rays; bits != 0; bits &= bits - 1) {
        const int i = std::countr_zero(bits);
        const double x = packet.dx[i];
        const double y = packet.dy[i];
        const double z = packet.dz[i];
        // dot(direction, direction), as fits_fast_queries forms it; NaN fails.
        const double length_sq = (x * x + y * y) + z * z;
        if (!together || !(length_sq <= kMaxDirectionLengthSq)) {
            if (blocked(packet.ray(i), packet.limit[i], blockers[i])) {
                blocked_mask |= packet_bit(i);
            }
            continue;
        }
        // As fast_blocked: the object that last blocked this light first.
        if (blockers[i] != kNoObject) {
            const std::optional<double> t = object_distance(packet.ray(i), blockers[i]);
            if (t && *t < packet.limit[i]) {
                blocked_mask |= packet_bit(i);
                continue;
            }
        }
        open |= packet_bit(i);
    }
    if (open != 0 && !planes_.empty()) {
        const std::uint32_t by_plane = planes_.blocked_rays(packet, open, blockers);
        blocked_mask |= by_plane;
        open &= ~by_plane;
    }
    if (open != 0 && !bvh_.empty()) {
        const std::uint32_t by_sphere =
            scan_
                ? blocked_in_scan_four_lane(bvh_, packet, open, blockers)
                : blocked_in_hierarchy_four_lane(wide_, bvh_, padding_, packet, open, blockers);
        blocked_mask |= by_sphere;
        open &= ~by_sphere;
    }
    // A light that nothing blocks here is seldom blocked at the next hit point either:
    // its remembered blocker would mostly be tested in vain.
    for (std::uint32_t bits = open; bits != 0; bits &= bits - 1) {
        blockers[std::countr_zero(bits)] = kNoObject;
    }
    return blocked_mask;
}

std::uint32_t AcceleratedScene::blocked_toward_light(std::size_t light,
                                                     const LightShadowRays& shadow,
                                                     std::uint32_t rays,
                                                     std::uint32_t& blocker) const {
    // As fast_blocked, the planes ray by ray, then the spheres for the rays still open,
    // walked together. The remembered blocker is not tried first: the walk finds most
    // blockers in its first leaves, and the test cost more than it saved (measured on
    // sphere_field). It is still kept up for the light's other queries.
    std::uint32_t blocked_mask = 0;
    std::uint32_t open = 0;
    for (std::uint32_t bits = rays; bits != 0; bits &= bits - 1) {
        const int i = std::countr_zero(bits);
        const Ray ray{shadow.origin[i], shadow.direction[i]};
        const double limit = shadow.limit[i];
        if (!fits_fast_queries(ray)) {
            if (blocked(ray, limit, blocker)) blocked_mask |= packet_bit(i);
            continue;
        }
        if (const std::uint32_t plane = planes_.any_before(ray, limit); plane != kNoObject) {
            blocker = plane;
            blocked_mask |= packet_bit(i);
            continue;
        }
        open |= packet_bit(i);
    }
    if (open == 0) return blocked_mask;
    std::uint32_t by_walk = 0;
    std::uint32_t blockers[kEightRays];
    const std::uint32_t answered = tavelorn::blocked_toward_light(
        light_boxes_[light], bvh_, shadow, open, by_walk, blockers);
    if (by_walk != 0) blocker = blockers[std::countr_zero(by_walk)];
    blocked_mask |= by_walk;
    // The rays left fit the fast queries and no plane blocks them: fast_blocked without
    // its checks for those.
    for (std::uint32_t bits = open & ~answered; bits != 0; bits &= bits - 1) {
        const int i = std::countr_zero(bits);
        const Ray ray{shadow.origin[i], shadow.direction[i]};
        if (remembered_blocks(ray, shadow.limit[i], blocker) ||
            spheres_block(ray, shadow.limit[i], blocker)) {
            blocked_mask |= packet_bit(i);
        }
    }
    return blocked_mask;
}

std::uint32_t AcceleratedScene::blocked_few(const FewShadowRays& shadow, std::uint32_t rays,
                                            std::uint32_t* blockers) const {
    // As blocked_rays: the quads need four lanes, a plain scene and an origin in range;
    // the other rays, and those whose direction is out of range, go one by one.
    const bool together = plain_ && lanes_ == LaneWidth::kFour &&
                          fits_fast_queries(Ray{shadow.origin, {0.0, 0.0, 0.0}});
    std::uint32_t blocked_mask = 0;
    std::uint32_t open = 0;
    for (std::uint32_t bits = rays; bits != 0; bits &= bits - 1) {
        const int i = std::countr_zero(bits);
        const double x = shadow.dx[i];
        const double y = shadow.dy[i];
        const double z = shadow.dz[i];
        // dot(direction, direction), as fits_fast_queries forms it; NaN fails.
        const double length_sq = (x * x + y * y) + z * z;
        if (!together || !(length_sq <= kMaxDirectionLengthSq)) {
            if (blocked(shadow.ray(i), shadow.limit[i], blockers[i])) {
                blocked_mask |= packet_bit(i);
            }
            continue;
        }
        // As fast_blocked: the object that last blocked this light first.
        if (blockers[i] != kNoObject) {
            const std::optional<double> t = object_distance(shadow.ray(i), blockers[i]);
            if (t && *t < shadow.limit[i]) {
                blocked_mask |= packet_bit(i);
                continue;
            }
        }
        open |= packet_bit(i);
    }
    if (open != 0 && scan_) {
        // Planes and scanned spheres in one pass, the origin broadcast once.
        const std::uint32_t by_quads =
            few_blocked_in_quads_four_lane(plane_quads_, bvh_, shadow, open, blockers);
        blocked_mask |= by_quads;
        open &= ~by_quads;
    } else if (open != 0) {
        if (!plane_quads_.empty()) {
            const std::uint32_t by_plane =
                few_blocked_by_planes_four_lane(plane_quads_, shadow, open, blockers);
            blocked_mask |= by_plane;
            open &= ~by_plane;
        }
        // Over the hierarchy each ray walks on its own.
        for (std::uint32_t bits = bvh_.empty() ? 0 : open; bits != 0; bits &= bits - 1) {
            const int i = std::countr_zero(bits);
            const std::uint32_t sphere =
                any_sphere_hit_four_lane(wide_, bvh_, padding_, shadow.ray(i), shadow.limit[i]);
            if (sphere == kNoObject) continue;
            blockers[i] = sphere;
            blocked_mask |= packet_bit(i);
            open &= ~packet_bit(i);
        }
    }
    // As blocked_rays: an unblocked light forgets its blocker.
    for (std::uint32_t bits = open; bits != 0; bits &= bits - 1) {
        blockers[std::countr_zero(bits)] = kNoObject;
    }
    return blocked_mask;
}

Vec3 trace(const AcceleratedScene& scene, const Ray& ray, int depth) {
    // Dropping dark lights assumes a view direction of at most unit length; rays traced
    // further down are normalised.
    if (scene.traces_by_list_scan(ray)) {
        return trace(scene.scene(), ray, depth);
    }
    return trace_with(scene, ray, depth);
}

Vec3 trace(const ShadowMemo& memo, const Ray& ray, int depth) {
    if (memo.scene().traces_by_list_scan(ray)) {
        return trace(memo.scene().scene(), ray, depth);
    }
    return trace_with(memo, ray, depth);
}

}  // namespace tavelorn
