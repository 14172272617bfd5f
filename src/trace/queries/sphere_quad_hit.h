#pragma once

// The sphere test of a quad's four lanes, shared by the four-lane hierarchy walk, the
// four-lane scan and the packets of rays from one origin. Include only from files compiled
// for x86 that select AVX2 at run time.

#include <immintrin.h>

#include <bit>
#include <cstdint>

#include "trace/hierarchy/sphere_bvh.h"
#include "trace/picture/intersect.h"
#include "trace/queries/bvh_query.h"

namespace tavelorn {

// oc and r^2 - |oc|^2 of a quad's four spheres: the part of the test that depends on the
// origin alone, worked out once for every ray from one origin.
struct QuadFromOrigin {
    __m256d ocx, ocy, ocz;
    __m256d rr_minus_cc;
};

// origin: the origin's coordinates, each broadcast into four lanes.
__attribute__((target("avx2"))) inline QuadFromOrigin quad_from_origin(const SphereQuad& quad,
                                                                       __m256d ox, __m256d oy,
                                                                       __m256d oz) {
    QuadFromOrigin q;
    q.ocx = _mm256_sub_pd(ox, _mm256_load_pd(quad.cx));
    q.ocy = _mm256_sub_pd(oy, _mm256_load_pd(quad.cy));
    q.ocz = _mm256_sub_pd(oz, _mm256_load_pd(quad.cz));
    // cc = (ocx * ocx + ocy * ocy) + ocz * ocz
    const __m256d cxy = _mm256_add_pd(_mm256_mul_pd(q.ocx, q.ocx), _mm256_mul_pd(q.ocy, q.ocy));
    const __m256d cc = _mm256_add_pd(cxy, _mm256_mul_pd(q.ocz, q.ocz));
    q.rr_minus_cc = _mm256_sub_pd(_mm256_load_pd(quad.radius_sq), cc);
    return q;
}

__attribute__((target("avx2"))) inline QuadFromOrigin quad_from_origin(
    const SphereQuad& quad, const __m256d origin[3]) {
    return quad_from_origin(quad, origin[0], origin[1], origin[2]);
}

// The roots of sphere_distance from b and the discriminant, lane by lane: the mask of the
// lanes hit (all bits of a lane set) and, in distance, each hit's distance in its lane.
__attribute__((target("avx2"))) inline __m256d root_lanes(__m256d b, __m256d disc,
                                                          __m256d& distance) {
    // A lane with disc < 0 gets NaN roots, which fail both tests below.
    const __m256d s = _mm256_sqrt_pd(disc);
    const __m256d minus_b = _mm256_xor_pd(b, _mm256_set1_pd(-0.0));  // exact sign flip
    const __m256d near_root = _mm256_sub_pd(minus_b, s);
    const __m256d far_root = _mm256_sub_pd(s, b);
    const __m256d min_distance = _mm256_set1_pd(kMinHitDistance);
    const __m256d near_ok = _mm256_cmp_pd(near_root, min_distance, _CMP_GT_OQ);
    const __m256d far_ok = _mm256_cmp_pd(far_root, min_distance, _CMP_GT_OQ);
    // The near root where it counts, else the far one.
    distance = _mm256_blendv_pd(far_root, near_root, near_ok);
    return _mm256_or_pd(near_ok, far_ok);
}

// The rest of the test for the ray along (dx, dy, dz), each broadcast into four lanes:
// lane by lane the very operations of sphere_distance, AVX2 alone (never FMA: a product
// and a sum stay two roundings). Returns the mask of lanes hit and, in distance, each
// hit's distance in its lane. Unused lanes (squared radius -inf) miss.
__attribute__((target("avx2"))) inline int hit_lanes_from(const QuadFromOrigin& q, __m256d dx,
                                                          __m256d dy, __m256d dz,
                                                          __m256d& distance) {
    // b = (ocx * dx + ocy * dy) + ocz * dz; disc = b * b + (r^2 - cc).
    const __m256d bxy = _mm256_add_pd(_mm256_mul_pd(q.ocx, dx), _mm256_mul_pd(q.ocy, dy));
    const __m256d b = _mm256_add_pd(bxy, _mm256_mul_pd(q.ocz, dz));
    const __m256d bb = _mm256_mul_pd(b, b);
    const __m256d disc = _mm256_add_pd(bb, q.rr_minus_cc);
    const __m256d zero = _mm256_setzero_pd();
    if (_mm256_movemask_pd(_mm256_cmp_pd(disc, zero, _CMP_LT_OQ)) == 15) return 0;

    return _mm256_movemask_pd(root_lanes(b, disc, distance));
}

// The whole test of one ray from (ox, oy, oz) along (dx, dy, dz).
__attribute__((target("avx2"))) inline int hit_sphere_lanes(const SphereQuad& quad, __m256d ox,
                                                            __m256d oy, __m256d oz, __m256d dx,
                                                            __m256d dy, __m256d dz,
                                                            __m256d& distance) {
    return hit_lanes_from(quad_from_origin(quad, ox, oy, oz), dx, dy, dz, distance);
}

// Tests the rays named in rays (bit r: the ray along (dx[r], dy[r], dz[r])) against the
// quad's spheres, whose object indices objects gives, and keeps each ray's nearest in
// (distance, object index) order in best_distance[r] and best_object[r]. Returns the rays
// whose nearest changed.
__attribute__((target("avx2"))) inline int nearest_in_quad(
    const QuadFromOrigin& q, const std::uint32_t* objects, const double* dx, const double* dy,
    const double* dz, int rays, double* best_distance, std::uint32_t* best_object) {
    int changed = 0;
    for (; rays != 0; rays &= rays - 1) {
        const int r = std::countr_zero(static_cast<unsigned>(rays));
        __m256d lanes;
        int hits = hit_lanes_from(q, _mm256_broadcast_sd(dx + r), _mm256_broadcast_sd(dy + r),
                                  _mm256_broadcast_sd(dz + r), lanes);
        if (hits == 0) continue;
        alignas(32) double distance[4];
        _mm256_store_pd(distance, lanes);
        for (; hits != 0; hits &= hits - 1) {
            const int lane = std::countr_zero(static_cast<unsigned>(hits));
            if (comes_before(distance[lane], objects[lane], best_distance[r], best_object[r])) {
                best_distance[r] = distance[lane];
                best_object[r] = objects[lane];
                changed |= 1 << r;
            }
        }
    }
    return changed;
}

// The lanes of the quad that block the ray along (dx, dy, dz): hit, at a distance below
// limit.
__attribute__((target("avx2"))) inline int blocking_lanes(const QuadFromOrigin& q, double dx,
                                                          double dy, double dz, double limit) {
    __m256d distance;
    const int hits =
        hit_lanes_from(q, _mm256_set1_pd(dx), _mm256_set1_pd(dy), _mm256_set1_pd(dz), distance);
    if (hits == 0) return 0;
    const int below =
        _mm256_movemask_pd(_mm256_cmp_pd(distance, _mm256_set1_pd(limit), _CMP_LT_OQ));
    return hits & below;
}

}  // namespace tavelorn
