/*
 * Tests one ray against the sphere quads in storage order, two or four lanes per step, either to
 * keep the nearest hit or to stop at the first one below a limit. The nearest-hit forms copy best
 * into locals, filter a group of lanes with one compare, settle the survivors with comes_before
 * and write best back at the end. Lane i of quad q belongs to the object at 4 * q + i in the
 * quad_objects array, which therefore must stay parallel to the quads.
 */
#include "trace/queries/sphere_scan.h"

#include <bit>
#include <limits>
#include <span>

#include "trace/lanes/double2.h"
#include "trace/lanes/four_lanes.h"
#include "trace/picture/intersect.h"
#include "trace/queries/bvh_traversal.h"

#if TAVELORN_FOUR_LANES
#include "trace/queries/sphere_quad_hit.h"
#endif

namespace tavelorn {
namespace {

// The two-lane sphere test reads only the origin and direction lanes.
TwoLaneRay two_lane_ray(const Ray& r) {
    // The constructor takes the whole query, so the braces give the members not set here definite
    // values.
    BvhQuery q{};
    q.origin[0] = r.origin.x;
    q.origin[1] = r.origin.y;
    q.origin[2] = r.origin.z;
    q.direction[0] = r.direction.x;
    q.direction[1] = r.direction.y;
    q.direction[2] = r.direction.z;
    return TwoLaneRay(q);
}

}  // namespace

void scan_nearest_sphere_two_lane(const SphereBvh& bvh, const Ray& r, BvhHit& best) {
    const TwoLaneRay ray = two_lane_ray(r);
    const std::span<const SphereQuad> quads = bvh.quads();
    const std::uint32_t* objects = bvh.quad_objects().data();
    // With no hit yet, infinity replaces whatever distance best carries, so that the first finite
    // hit passes the filter.
    double best_distance =
        best.object == kNoObject ? std::numeric_limits<double>::infinity() : best.distance;
    std::uint32_t best_object = best.object;
    Double2 best_lanes = splat2(best_distance);
    for (std::size_t quad = 0; quad < quads.size(); ++quad) {
        for (int first = 0; first < 4; first += 2) {
            alignas(16) double distance[2];
            const int hits = hit_sphere_pair(quads[quad], first, ray, distance);
            if (hits == 0) continue;
            // Less-or-equal keeps ties alive: with best at 5.0 from object 7, a hit at 5.0 on
            // object 3 must still reach comes_before, which prefers the lower index.
            int candidates = hits & less_equal_mask(load2(distance), best_lanes);
            for (; candidates != 0; candidates &= candidates - 1) {
                const int lane = std::countr_zero(static_cast<unsigned>(candidates));
                // For quad 5, the second pair (first = 2) and lane 1, this reads objects[23].
                const std::uint32_t object = objects[4 * quad + first + lane];
                if (comes_before(distance[lane], object, best_distance, best_object)) {
                    best_distance = distance[lane];
                    best_object = object;
                }
            }
            // A stale value here would still give the right answer, since comes_before decides,
            // but would let more lanes through to it.
            best_lanes = splat2(best_distance);
        }
    }
    if (best_object != best.object) best = BvhHit{best_distance, best_object};
}

// Returns the first blocker in storage order, which need not be the nearest. A sphere exactly at
// limit does not count, and a hierarchy without quads gives kNoObject.
std::uint32_t scan_any_sphere_two_lane(const SphereBvh& bvh, const Ray& r, double limit) {
    const TwoLaneRay ray = two_lane_ray(r);
    const std::span<const SphereQuad> quads = bvh.quads();
    const std::uint32_t* objects = bvh.quad_objects().data();
    const Double2 limit_lanes = splat2(limit);
    for (std::size_t quad = 0; quad < quads.size(); ++quad) {
        for (int first = 0; first < 4; first += 2) {
            alignas(16) double distance[2];
            const int hits = hit_sphere_pair(quads[quad], first, ray, distance);
            if (hits == 0) continue;
            const int below = hits & less_mask(load2(distance), limit_lanes);
            if (below != 0) {
                return objects[4 * quad + first +
                               std::countr_zero(static_cast<unsigned>(below))];
            }
        }
    }
    return kNoObject;
}

#if TAVELORN_FOUR_LANES

namespace {

struct RayLanes {
    __m256d ox, oy, oz, dx, dy, dz;
};

TAVELORN_AVX2 inline RayLanes broadcast(const Ray& r) {
    return {_mm256_set1_pd(r.origin.x),    _mm256_set1_pd(r.origin.y),
            _mm256_set1_pd(r.origin.z),    _mm256_set1_pd(r.direction.x),
            _mm256_set1_pd(r.direction.y), _mm256_set1_pd(r.direction.z)};
}

// The sphere test of the four lanes of quad: the mask of lanes hit, each hit's distance in
// its lane.
TAVELORN_AVX2 inline int hit_quad(const SphereQuad& quad, const RayLanes& ray,
                                  __m256d& distance) {
    return hit_sphere_lanes(quad, ray.ox, ray.oy, ray.oz, ray.dx, ray.dy, ray.dz, distance);
}

}  // namespace

TAVELORN_AVX2 void scan_nearest_sphere_four_lane(const SphereBvh& bvh, const Ray& r,
                                                 BvhHit& best) {
    const RayLanes ray = broadcast(r);
    const std::span<const SphereQuad> quads = bvh.quads();
    const std::uint32_t* objects = bvh.quad_objects().data();
    // Sphere distances here are finite, so +inf stands for no hit yet.
    double best_distance =
        best.object == kNoObject ? std::numeric_limits<double>::infinity() : best.distance;
    std::uint32_t best_object = best.object;
    __m256d best_lanes = _mm256_set1_pd(best_distance);
    for (std::size_t quad = 0; quad < quads.size(); ++quad) {
        __m256d distance;
        const int hits = hit_quad(quads[quad], ray, distance);
        // When all four discriminants are negative, the test returns 0 without writing distance,
        // so this check must come before any use of it.
        if (hits == 0) continue;
        // Only a hit at or before the best distance can come before it (at the same
        // distance, by a lower index).
        int candidates =
            hits & _mm256_movemask_pd(_mm256_cmp_pd(distance, best_lanes, _CMP_LE_OQ));
        if (candidates == 0) continue;
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, distance);
        // The mask predates this loop, so each candidate is judged against the best so far. With
        // best 5.0 from object 7 and hits at 5.0 (object 2), 3.0 (object 9) and 8.0, the mask is
        // 3: lane 0 wins the tie, then lane 1 replaces it.
        for (; candidates != 0; candidates &= candidates - 1) {
            const int lane = std::countr_zero(static_cast<unsigned>(candidates));
            const std::uint32_t object = objects[4 * quad + lane];
            if (comes_before(lanes[lane], object, best_distance, best_object)) {
                best_distance = lanes[lane];
                best_object = object;
            }
        }
        // Quads that skip to the next one above leave the best unchanged, so the broadcast value
        // is still current for them.
        best_lanes = _mm256_set1_pd(best_distance);
    }
    if (best_object != best.object) best = BvhHit{best_distance, best_object};
}

TAVELORN_AVX2 std::uint32_t scan_any_sphere_four_lane(const SphereBvh& bvh, const Ray& r,
                                                      double limit) {
    const RayLanes ray = broadcast(r);
    const std::span<const SphereQuad> quads = bvh.quads();
    const std::uint32_t* objects = bvh.quad_objects().data();
    const __m256d limit_lanes = _mm256_set1_pd(limit);
    for (std::size_t quad = 0; quad < quads.size(); ++quad) {
        __m256d distance;
        const int hits = hit_quad(quads[quad], ray, distance);
        if (hits == 0) continue;
        // The hits mask is needed because a missed lane can hold a negative far root, which would
        // pass the compare with limit.
        const int below =
            hits & _mm256_movemask_pd(_mm256_cmp_pd(distance, limit_lanes, _CMP_LT_OQ));
        if (below != 0)
            return objects[4 * quad + std::countr_zero(static_cast<unsigned>(below))];
    }
    return kNoObject;
}

#else

// Leaves best as it came, which a caller cannot tell from a scan that hit nothing.
void scan_nearest_sphere_four_lane(const SphereBvh&, const Ray&, BvhHit&) {}

std::uint32_t scan_any_sphere_four_lane(const SphereBvh&, const Ray&, double) {
    return kNoObject;
}

#endif

}  // namespace tavelorn
