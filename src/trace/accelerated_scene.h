#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "scene/scene.h"
#include "trace/hierarchy/sphere_bvh.h"
#include "trace/hierarchy/wide_bvh.h"
#include "trace/picture/intersect.h"
#include "trace/picture/light_terms.h"
#include "trace/picture/ray.h"
#include "trace/picture/shadow_packet.h"
#include "trace/queries/bvh_query.h"
#include "trace/queries/few_shadows.h"
#include "trace/queries/light_walk.h"
#include "trace/queries/origin_boxes.h"
#include "trace/queries/outlier_list.h"
#include "trace/queries/plane_set.h"

namespace tavelorn {

// How many boxes or spheres one traversal step tests: two (SSE2, every x86-64) over the
// binary hierarchy, or four (AVX2) over the collapsed one.
enum class LaneWidth { kTwo, kFour };

// The widest this processor runs.
LaneWidth widest_lane_width();

// A scene prepared for fast queries that answer exactly as the list scan of Scene does:
// a hierarchy over the spheres, the planes in a short list of their own, the objects no
// box can bound exactly in a list scanned in order, and the lights that can add anything.
// A later sphere with the centre and radius of an earlier one is left out: it can never
// win a hit from the first. Where the boxes cannot pay (nearly every ray enters nearly
// every box) the spheres are tested in turn instead of through the hierarchy. Scenes with
// a light or camera number that is not finite, or large enough that products could
// overflow, are answered by the list scan throughout, as are single rays outside the
// range the fast queries are proven for.
class AcceleratedScene {
  public:
    // The shader runs on this finder only for scenes that fit accelerated tracing, whose
    // light and camera numbers are all finite; the others go to the list scan whole. The
    // shader's shortcuts rest on finite lights; objects with other numbers only ever reach
    // it through their hits, which are the list scan's.
    static constexpr bool kFiniteScene = true;

    // The scene must outlive this object. Four lanes need a processor that runs them. The
    // hierarchy is built on up to build_threads threads, all joined before the constructor
    // returns; it comes out the same whatever their number.
    explicit AcceleratedScene(const Scene& scene, LaneWidth lanes = widest_lane_width(),
                              std::size_t build_threads = 1);
    // Keeps a share of the scene for as long as this object lives.
    explicit AcceleratedScene(SharedScene scene, LaneWidth lanes = widest_lane_width(),
                              std::size_t build_threads = 1);

    const Scene& scene() const { return *scene_; }
    // True when every query goes to the list scan.
    bool uses_list_scan() const { return list_scan_; }
    // True when the spheres are tested in turn, without the hierarchy: they are few, or
    // their boxes overlap too much for the hierarchy to pay.
    bool scans_spheres() const { return scan_; }
    // The objects kept apart from the hierarchy and the plane set.
    const OutlierList& outliers() const { return outliers_; }

    std::optional<HitRecord> nearest_hit(const Ray& ray) const;
    // nearest_hit of the rays from origin along each of directions[0..3], into hits, when
    // all four lie in the range of the fast queries; false, leaving hits alone, when one
    // does not. For neighbouring camera rays, which mostly meet the same boxes, the
    // hierarchy is walked once for the four.
    bool nearest_hits(Vec3 origin, const Vec3 directions[4],
                      std::optional<HitRecord> hits[4]) const;
    // The same for eight rays, except that hits may be written in part when it returns
    // false. From the camera of a plain scene with a hierarchy the eight walk it together
    // in single-precision lanes; otherwise, or with mixed direction signs, four at a time.
    // Whether nearest_eight_hits walks rays from origin eight at a time.
    bool walks_eight_from(Vec3 origin) const { return camera_boxes_.serves(origin); }
    bool nearest_eight_hits(Vec3 origin, const Vec3 directions[8],
                            std::optional<HitRecord> hits[8]) const;
    // Whether the queries of four rays from origins of their own below run: four lanes, a
    // plain scene and spheres that are scanned (or none), so that every object is tested
    // for the four at once.
    bool scans_scattered_rays() const;
    // The same for four rays that start at points of their own, such as reflected rays,
    // where scans_scattered_rays holds. False, leaving hits alone, elsewhere or when a ray
    // does not lie in the range of the fast queries.
    bool nearest_hits(const Ray rays[4], std::optional<HitRecord> hits[4]) const;
    // Whether something lies nearer than limits[i] along rays[i], for each lane i in the
    // mask lanes_asked, for rays from origins of their own where the four-origin
    // nearest_hits runs: the mask of the lanes blocked, into blocked. False, leaving
    // blocked alone, elsewhere or when an asked ray does not lie in the range of the fast
    // queries.
    bool blocked_scattered(const Ray rays[4], const double limits[4], int lanes_asked,
                           int& blocked) const;
    // Whether the nearest hit lies nearer than limit; with finite distances that is
    // whether any hit does, so the query stops at the first it finds.
    bool hit_nearer_than(const Ray& ray, double limit, std::size_t /*light*/ = 0) const {
        std::uint32_t blocker = kNoObject;
        return blocked(ray, limit, blocker);
    }
    // The same question, trying first the object blocker names (kNoObject: none). When
    // the answer is yes, blocker names an object that lies nearer than limit, where the
    // fast queries found one.
    bool blocked(const Ray& ray, double limit, std::uint32_t& blocker) const;
    // blocked for each ray of packet in the mask rays, with blockers[i] as ray i's
    // blocker: the mask of the rays blocked. Rays from one origin are walked through the
    // hierarchy together, with what depends on the origin alone worked out once.
    std::uint32_t blocked_rays(const ShadowPacket& packet, std::uint32_t rays,
                               std::uint32_t* blockers) const;
    // hit_nearer_than for each ray of packet in the mask rays, ray i aiming at the light
    // first_light + i: the mask of the rays blocked.
    std::uint32_t shadowed_lights(const ShadowPacket& packet, std::uint32_t rays,
                                  std::size_t /*first_light*/ = 0) const {
        std::uint32_t blockers[kShadowPacket];
        for (std::uint32_t& blocker : blockers) blocker = kNoObject;
        return blocked_rays(packet, rays, blockers);
    }
    // The same for a few rays, as from a scene of a handful of lights: the rays are
    // tested one by one against the quads, each quad's origin parts worked out once, where
    // the packet's walk would cost more to set up than it saves.
    std::uint32_t blocked_few(const FewShadowRays& shadow, std::uint32_t rays,
                              std::uint32_t* blockers) const;
    // Whether shading asks a few lights' shadow rays together here: four lanes, a plain
    // scene and spheres that are scanned. Over the hierarchy each ray walks on its own
    // anyway, and asking them one light at a time measured faster; elsewhere the rays would
    // go one by one.
    bool few_rays_pay() const { return scan_ && plain_ && lanes_ == LaneWidth::kFour; }
    std::uint32_t shadowed_lights(const FewShadowRays& shadow, std::uint32_t rays,
                                  std::size_t /*first_light*/ = 0) const {
        std::uint32_t blockers[kFewShadowRays];
        for (std::uint32_t& blocker : blockers) blocker = kNoObject;
        return blocked_few(shadow, rays, blockers);
    }
    // Whether the shadow rays toward each shading light may walk eight at a time from the
    // light (blocked_toward_light): a plain scene of a few lights over a hierarchy.
    bool walks_from_lights() const { return !light_boxes_.empty(); }
    // blocked for the rays of shadow in the mask rays, all aiming at shading light light,
    // with one blocker for them all: the mask of the rays blocked. Only where
    // walks_from_lights().
    std::uint32_t blocked_toward_light(std::size_t light, const LightShadowRays& shadow,
                                       std::uint32_t rays, std::uint32_t& blocker) const;
    // The lights in list order, without those that provably add nothing.
    std::span<const PointLight> shading_lights() const { return lights_; }
    // The same lights, one array per field, for the shader's per-light set-up.
    const LightArrays& light_arrays() const { return light_arrays_; }

    // Whether the list scan traces ray rather than this scene's fast queries: the whole
    // scene when it holds non-finite numbers, else a ray outside their proven range.
    bool traces_by_list_scan(const Ray& ray) const {
        return list_scan_ || !fits_fast_queries(ray);
    }

    // Whether a ray lies in the range the fast queries are proven for. Inline: every
    // camera ray and every reflection asks.
    static bool fits_fast_queries(const Ray& ray) {
        const Vec3 o = ray.origin;
        const bool origin_fits = std::abs(o.x) <= kMaxOriginMagnitude &&
                                 std::abs(o.y) <= kMaxOriginMagnitude &&
                                 std::abs(o.z) <= kMaxOriginMagnitude;
        // NaN fails the comparison; an infinite component makes the dot infinite or NaN.
        return origin_fits && dot(ray.direction, ray.direction) <= kMaxDirectionLengthSq;
    }

  private:
    // Ray origins up to this magnitude keep every product of the sphere, plane and box
    // tests finite (with the scene's own numbers bounded as fits_accelerated_tracing asks).
    static constexpr double kMaxOriginMagnitude = 1e60;
    // A direction's squared length as dot() computes it for a unit vector, with room for
    // the rounding of normalize; the padding of the box tests allows for this much.
    static constexpr double kMaxDirectionLengthSq = 1.0 + 0x1p-46;

    // The queries over the hierarchy and the plane set alone.
    void fast_nearest(const Ray& ray, BvhHit& best) const;
    bool fast_blocked(const Ray& ray, double limit, std::uint32_t& blocker) const;
    // Its parts: whether the remembered blocker lies before limit, and whether a sphere
    // does (then naming it in blocker).
    bool remembered_blocks(const Ray& ray, double limit, std::uint32_t blocker) const;
    bool spheres_block(const Ray& ray, double limit, std::uint32_t& blocker) const;
    // The hit records of kCount rays from origin whose nearest hits best names.
    template <int kCount>
    void records_of(Vec3 origin, const Vec3* directions, const BvhHit* best,
                    std::optional<HitRecord>* hits) const;
    // The queries where the scene or the ray is not plain: kept out of the common path.
    std::optional<HitRecord> nearest_hit_otherwise(const Ray& ray) const;
    bool blocked_otherwise(const Ray& ray, double limit, std::uint32_t& blocker) const;

    // The distance test of the object of that index.
    std::optional<double> object_distance(const Ray& ray, std::uint32_t object) const {
        if (object < sphere_count_) return sphere_distance(ray, scene_->spheres[object]);
        return plane_distance(ray, scene_->planes[object - sphere_count_]);
    }

    SharedScene owned_;
    const Scene* scene_;
    // Kept, rather than worked out from the list's length on every hit.
    std::uint32_t sphere_count_;
    bool list_scan_ = true;
    // Accelerated, with no outliers: a ray in the proven range needs nothing else.
    bool plain_ = false;
    LaneWidth lanes_;
    bool scan_ = false;
    SphereBvh bvh_;
    WideBvh wide_;              // only for four lanes
    OriginBoxes camera_boxes_;  // wide_'s boxes as seen from the camera
    BvhPadding padding_;
    PlaneSet planes_;
    // The plane set's planes and their object indices again, one record each, for the
    // four-ray query, which tests each plane for four rays at once.
    std::vector<Plane> packet_planes_;
    std::vector<std::uint32_t> packet_plane_objects_;
    // The same planes four to a quad, for the few-ray shadow query.
    std::vector<PlaneQuad> plane_quads_;
    OutlierList outliers_;
    // Every object but the hierarchy's spheres, in list order: all that a ray from an
    // origin with a NaN or infinite coordinate can hit. From there oc . oc is infinite or
    // NaN for every finite sphere, so the discriminant is -inf or NaN and neither root
    // counts; such rays (spawned at hits at infinite or NaN distances) are common where an
    // outlier is in view, and scanning the whole list for them would cost it all.
    OutlierList beyond_spheres_;
    std::vector<PointLight> lights_;
    LightArrays light_arrays_;
    // wide_'s boxes as seen from each shading light, or none.
    std::vector<LightBoxes> light_boxes_;
};

// One worker's view of an accelerated scene: remembers for each light the object that
// last blocked its shadow ray and tests that object first, since neighbouring pixels are
// mostly shadowed by the same one. The answers are the scene's; the memory is not shared
// between threads.
class ShadowMemo {
  public:
    static constexpr bool kFiniteScene = AcceleratedScene::kFiniteScene;

    explicit ShadowMemo(const AcceleratedScene& scene)
        : scene_(scene), blockers_(scene.shading_lights().size(), kNoObject) {}

    const AcceleratedScene& scene() const { return scene_; }
    std::optional<HitRecord> nearest_hit(const Ray& ray) const {
        return scene_.nearest_hit(ray);
    }
    bool hit_nearer_than(const Ray& ray, double limit, std::size_t light) const {
        return scene_.blocked(ray, limit, blockers_[light]);
    }
    std::uint32_t shadowed_lights(const ShadowPacket& packet, std::uint32_t rays,
                                  std::size_t first_light) const {
        return scene_.blocked_rays(packet, rays, blockers_.data() + first_light);
    }
    bool few_rays_pay() const { return scene_.few_rays_pay(); }
    std::uint32_t shadowed_lights(const FewShadowRays& shadow, std::uint32_t rays,
                                  std::size_t first_light) const {
        return scene_.blocked_few(shadow, rays, blockers_.data() + first_light);
    }
    std::uint32_t blocked_toward_light(std::size_t light, const LightShadowRays& shadow,
                                       std::uint32_t rays) const {
        return scene_.blocked_toward_light(light, shadow, rays, blockers_[light]);
    }
    std::span<const PointLight> shading_lights() const { return scene_.shading_lights(); }
    const LightArrays& light_arrays() const { return scene_.light_arrays(); }

  private:
    const AcceleratedScene& scene_;
    mutable std::vector<std::uint32_t> blockers_;
};

// Whether the scene's lights and camera hold only finite numbers, their coordinates small
// enough that no product in a query can overflow, and its objects are few enough to be
// indexed; objects with other numbers are scanned apart.
bool fits_accelerated_tracing(const Scene& scene);

// Whether the hierarchy (a sphere) or the plane set (a plane) can hold it: all the
// numbers its hit test reads are finite and small enough that no product overflows.
bool fits_hierarchy(const Sphere& sphere);
bool fits_hierarchy(const Plane& plane);

// The colour seen along ray, bit for bit trace(scene.scene(), ray, depth).
Vec3 trace(const AcceleratedScene& scene, const Ray& ray, int depth);
Vec3 trace(const ShadowMemo& memo, const Ray& ray, int depth);

}  // namespace tavelorn
