#pragma once

// The sphere test of a quad split as a shared origin allows, for shadow rays from one hit
// point. Include only from files compiled for x86 that select AVX2 at run time.

#include <immintrin.h>

#include "trace/intersect.h"
#include "trace/sphere_bvh.h"

namespace tavelorn {

// oc and r^2 - |oc|^2 of a quad's four spheres, worked out once for every ray from one
// origin; per ray only the operations of hit_sphere_lanes that involve its direction
// remain.
struct QuadFromOrigin {
    __m256d ocx, ocy, ocz;
    __m256d rr_minus_cc;
};

// origin: the shared origin, each coordinate broadcast into four lanes.
__attribute__((target("avx2"))) inline QuadFromOrigin quad_from_origin(const SphereQuad& quad,
                                                                       const __m256d origin[3]) {
    QuadFromOrigin q;
    q.ocx = _mm256_sub_pd(origin[0], _mm256_load_pd(quad.cx));
    q.ocy = _mm256_sub_pd(origin[1], _mm256_load_pd(quad.cy));
    q.ocz = _mm256_sub_pd(origin[2], _mm256_load_pd(quad.cz));
    // cc = (ocx * ocx + ocy * ocy) + ocz * ocz
    const __m256d cxy =
        _mm256_add_pd(_mm256_mul_pd(q.ocx, q.ocx), _mm256_mul_pd(q.ocy, q.ocy));
    const __m256d cc = _mm256_add_pd(cxy, _mm256_mul_pd(q.ocz, q.ocz));
    q.rr_minus_cc = _mm256_sub_pd(_mm256_load_pd(quad.radius_sq), cc);
    return q;
}

// The lanes of the quad that block the ray along (dx, dy, dz): hit, at a distance below
// limit.
__attribute__((target("avx2"))) inline int blocking_lanes(const QuadFromOrigin& q, double dx,
                                                          double dy, double dz, double limit) {
    // b = (ocx * dx + ocy * dy) + ocz * dz; disc = b * b + (r^2 - cc).
    const __m256d bxy = _mm256_add_pd(_mm256_mul_pd(q.ocx, _mm256_set1_pd(dx)),
                                      _mm256_mul_pd(q.ocy, _mm256_set1_pd(dy)));
    const __m256d b = _mm256_add_pd(bxy, _mm256_mul_pd(q.ocz, _mm256_set1_pd(dz)));
    const __m256d bb = _mm256_mul_pd(b, b);
    const __m256d disc = _mm256_add_pd(bb, q.rr_minus_cc);
    const __m256d zero = _mm256_setzero_pd();
    if (_mm256_movemask_pd(_mm256_cmp_pd(disc, zero, _CMP_LT_OQ)) == 15) return 0;

    // A lane with disc < 0 gets NaN roots, which fail every test below.
    const __m256d s = _mm256_sqrt_pd(disc);
    const __m256d minus_b = _mm256_xor_pd(b, _mm256_set1_pd(-0.0));
    const __m256d near_root = _mm256_sub_pd(minus_b, s);
    const __m256d far_root = _mm256_sub_pd(s, b);
    const __m256d min_distance = _mm256_set1_pd(kMinHitDistance);
    const __m256d near_ok = _mm256_cmp_pd(near_root, min_distance, _CMP_GT_OQ);
    const __m256d far_ok = _mm256_cmp_pd(far_root, min_distance, _CMP_GT_OQ);
    const __m256d distance = _mm256_blendv_pd(far_root, near_root, near_ok);
    const __m256d hit = _mm256_or_pd(near_ok, far_ok);
    const __m256d below = _mm256_cmp_pd(distance, _mm256_set1_pd(limit), _CMP_LT_OQ);
    return _mm256_movemask_pd(_mm256_and_pd(hit, below));
}

}  // namespace tavelorn
