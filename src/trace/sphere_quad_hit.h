#pragma once

// The sphere test of a quad's four lanes, shared by the four-lane hierarchy walk and the
// four-lane scan. Include only from files compiled for x86 that select AVX2 at run time.

#include <immintrin.h>

#include "trace/intersect.h"
#include "trace/sphere_bvh.h"

namespace tavelorn {

// Lane by lane the very operations of sphere_distance, AVX2 alone (never FMA: a product
// and a sum stay two roundings). Returns the mask of lanes hit and, in distance, each
// hit's distance in its lane. Unused lanes (squared radius -inf) miss.
__attribute__((target("avx2"))) inline int hit_sphere_lanes(
    const SphereQuad& quad, __m256d ox, __m256d oy, __m256d oz, __m256d dx, __m256d dy,
    __m256d dz, __m256d& distance) {
    const __m256d ocx = _mm256_sub_pd(ox, _mm256_load_pd(quad.cx));
    const __m256d ocy = _mm256_sub_pd(oy, _mm256_load_pd(quad.cy));
    const __m256d ocz = _mm256_sub_pd(oz, _mm256_load_pd(quad.cz));
    // b = (ocx * dx + ocy * dy) + ocz * dz, and cc alike.
    const __m256d bxy = _mm256_add_pd(_mm256_mul_pd(ocx, dx), _mm256_mul_pd(ocy, dy));
    const __m256d b = _mm256_add_pd(bxy, _mm256_mul_pd(ocz, dz));
    const __m256d cxy = _mm256_add_pd(_mm256_mul_pd(ocx, ocx), _mm256_mul_pd(ocy, ocy));
    const __m256d cc = _mm256_add_pd(cxy, _mm256_mul_pd(ocz, ocz));
    const __m256d rr_minus_cc = _mm256_sub_pd(_mm256_load_pd(quad.radius_sq), cc);
    const __m256d bb = _mm256_mul_pd(b, b);
    const __m256d disc = _mm256_add_pd(bb, rr_minus_cc);
    const __m256d zero = _mm256_setzero_pd();
    if (_mm256_movemask_pd(_mm256_cmp_pd(disc, zero, _CMP_LT_OQ)) == 15) return 0;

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
    return _mm256_movemask_pd(_mm256_or_pd(near_ok, far_ok));
}

}  // namespace tavelorn
