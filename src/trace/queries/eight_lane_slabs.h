#pragma once

// The float slab tests of eight rays against the boxes of origin_boxes.h, one ray per
// lane, shared by the walks that take eight rays at a time. Include only from files
// compiled for x86 that select AVX2 at run time.

#include <bit>
#include <limits>

#include "trace/hierarchy/sphere_bvh.h"
#include "trace/hierarchy/wide_bvh.h"
#include "trace/lanes/four_lanes.h"
#include "trace/queries/child_order.h"
#include "trace/queries/eight_ray_walk.h"
#include "trace/queries/origin_boxes.h"

namespace tavelorn {

#if TAVELORN_FOUR_LANES

inline constexpr int kAllEightRays = (1 << kEightRays) - 1;

// Slab distances from the boxes of origin_boxes.h, ray by ray in float lanes. For a ray
// along d whose component d_i has its sign bit clear, the near plane is low, the far plane
// high, and each is multiplied by a float of d_i's sign:
//   near_scale = float(min(|1 / d_i| (1 - 2^-21), FLT_MAX)),
//   far_scale  = float(|1 / d_i| (1 + 2^-21)),
// each of the division, the product and the conversion to float rounded to nearest
// (relative errors 2^-53, 2^-53 and 2^-24; |d_i| <= 2, so |1 / d_i| >= 1/2 keeps the
// conversion in the normal range, and a conversion beyond FLT_MAX gives +inf), so that
//   |near_scale| <= (1 - 2^-23) / |d_i|   and   |far_scale| >= (1 + 2^-23) / |d_i|.
// For a distance t along the ray with 2^-126 < t < 1e32 (far from the float range's ends)
// and low <= t d_i <= high:
// - near = low * near_scale, rounded to nearest. If low <= 0 it is <= 0 (rounding keeps
//   the sign). Otherwise the exact product is at most t (1 - 2^-23), no overflow, and
//   rounding adds a factor of at most 1 + 2^-24 (or, below the normal range, leaves it
//   under 2^-126 < t): near <= t.
// - far = high * far_scale. If high <= 0 no t > 0 meets the slab. Otherwise the exact
//   product is at least t (1 + 2^-23), and rounding (to FLT_MAX or +inf at worst) takes
//   off a factor of at most 1 - 2^-24: far >= t.
// - d_i = +-0 gives near_scale FLT_MAX and far_scale +-inf, within both bounds. A far
//   plane through the origin then gives 0 * inf = NaN. The maximum and minimum in
//   enter_child take their second operand, the running bound, when the product is NaN, so
//   a NaN drops that bound, which only widens the slab. -0 counts as negative, like the
//   sign bit it is.
// A sign bit set mirrors all of this with the planes swapped. The entry is then the
// maximum of 0 and the near distances, at most t; the exit the minimum of the far ones
// and the ray's float limit: every box that holds such a t no farther than the limit is
// entered.
inline constexpr double kNearShrink = 1.0 - 0x1p-21;
inline constexpr double kFarGrowth = 1.0 + 0x1p-21;

struct EightSlabs {
    __m256 near_scale[3];
    __m256 far_scale[3];
    alignas(32) double direction[3][kEightRays];
    int near_index[3];
    int far_index[3];
};

// A child waiting on a walk's stack: the rays that entered its box, and where (+inf in
// the lanes of the others).
struct EightEntry {
    __m256 entry;
    ChildRef ref;
    int rays;
};

inline constexpr int kEightStackSize = 3 * SphereBvh::kMaxDepth + 4;

// scale(magnitude, growth) in four lanes of each half: the magnitude of 1 / d times
// growth, capped at FLT_MAX where cap is set, rounded to float and given d's sign.
TAVELORN_AVX2 inline __m128 signed_scale(__m256d d, __m256d growth, bool cap) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d magnitude = _mm256_andnot_pd(sign, _mm256_div_pd(_mm256_set1_pd(1.0), d));
    __m256d scaled = _mm256_mul_pd(magnitude, growth);
    if (cap) scaled = _mm256_min_pd(scaled, _mm256_set1_pd(std::numeric_limits<float>::max()));
    return _mm256_cvtpd_ps(_mm256_or_pd(scaled, _mm256_and_pd(d, sign)));
}

// The slab set-up of the eight rays along directions; false when they do not share their
// direction signs (the walks take each box's near side from the shared signs).
TAVELORN_AVX2 inline bool prepare_slabs(const Vec3 directions[kEightRays], EightSlabs& p) {
    for (int r = 0; r < kEightRays; ++r) {
        p.direction[0][r] = directions[r].x;
        p.direction[1][r] = directions[r].y;
        p.direction[2][r] = directions[r].z;
    }
    const __m256d shrink = _mm256_set1_pd(kNearShrink);
    const __m256d growth = _mm256_set1_pd(kFarGrowth);
    for (int axis = 0; axis < 3; ++axis) {
        const __m256d low = _mm256_load_pd(p.direction[axis]);
        const __m256d high = _mm256_load_pd(p.direction[axis] + 4);
        const int signs = _mm256_movemask_pd(low) | _mm256_movemask_pd(high) << 4;
        if (signs != 0 && signs != kAllEightRays) return false;
        p.near_scale[axis] =
            _mm256_set_m128(signed_scale(high, shrink, true), signed_scale(low, shrink, true));
        p.far_scale[axis] = _mm256_set_m128(signed_scale(high, growth, false),
                                            signed_scale(low, growth, false));
        const int near_side = signs != 0 ? 1 : 0;
        p.near_index[axis] = wide_bounds_index(axis, near_side, 0);
        p.far_index[axis] = wide_bounds_index(axis, 1 - near_side, 0);
    }
    return true;
}

// Child c's box for every ray at once: where each ray enters it (+inf where it does not),
// and the rays that enter it no later than their limit. A lane whose limit is -inf enters
// nothing.
TAVELORN_AVX2 inline int enter_child(const OriginNode& node, int c, const EightSlabs& p,
                                     __m256 limit, __m256& entry) {
    __m256 t_near = _mm256_setzero_ps();
    __m256 t_far = limit;
    for (int axis = 0; axis < 3; ++axis) {
        const __m256 near_plane = _mm256_broadcast_ss(node.bounds + p.near_index[axis] + c);
        const __m256 far_plane = _mm256_broadcast_ss(node.bounds + p.far_index[axis] + c);
        // A NaN product is the first operand, so the running bound is kept.
        t_near = _mm256_max_ps(_mm256_mul_ps(near_plane, p.near_scale[axis]), t_near);
        t_far = _mm256_min_ps(_mm256_mul_ps(far_plane, p.far_scale[axis]), t_far);
    }
    const __m256 inside = _mm256_cmp_ps(t_near, t_far, _CMP_LE_OQ);
    entry = _mm256_blendv_ps(_mm256_set1_ps(std::numeric_limits<float>::infinity()), t_near,
                             inside);
    return _mm256_movemask_ps(inside);
}

// The nearest entry over the eight rays.
TAVELORN_AVX2 inline float nearest_entry(__m256 entry) {
    __m128 m = _mm_min_ps(_mm256_castps256_ps128(entry), _mm256_extractf128_ps(entry, 1));
    m = _mm_min_ps(m, _mm_movehl_ps(m, m));
    m = _mm_min_ss(m, _mm_shuffle_ps(m, m, 1));
    return _mm_cvtss_f32(m);
}

// Every child of node for the rays whose limits limit holds: the mask of the children
// some ray enters, with each child's rays and entries in enter[c] and entry[c].
TAVELORN_AVX2 inline int enter_children(const OriginNode& node, const EightSlabs& p,
                                        __m256 limit, __m256 entry[4], int enter[4]) {
    int mask = 0;
    for (int c = 0; c < 4; ++c) {
        enter[c] = enter_child(node, c, p, limit, entry[c]);
        mask |= (enter[c] != 0 ? 1 : 0) << c;
    }
    return mask;
}

// The child of mask that the rays enter first (by their nearest entry, a tie in child
// order), after pushing the others, the farthest first, so that they come off nearest
// first.
TAVELORN_AVX2 inline int push_all_but_nearest(const OriginNode& node, int mask,
                                              const __m256 entry[4], const int enter[4],
                                              EightEntry* stack, int& top) {
    double key[4];
    for (int bits = mask; bits != 0; bits &= bits - 1) {
        const int c = std::countr_zero(static_cast<unsigned>(bits));
        key[c] = nearest_entry(entry[c]);
    }
    int order[4];
    const int count = children_by_key(mask, key, order);
    for (int i = count - 1; i > 0; --i) {
        const int c = order[i];
        stack[top++] = EightEntry{entry[c], node.child[c], enter[c]};
    }
    return order[0];
}

// Takes pending boxes off the stack until one that some of its rays still enter no later
// than their limits t_hi, into current and rays; false when the stack runs out.
TAVELORN_AVX2 inline bool next_pending(const EightEntry* stack, int& top, __m256 t_hi,
                                       ChildRef& current, int& rays) {
    while (top != 0) {
        const EightEntry& e = stack[--top];
        const int still = e.rays & _mm256_movemask_ps(_mm256_cmp_ps(e.entry, t_hi, _CMP_LE_OQ));
        if (still != 0) {
            current = e.ref;
            rays = still;
            return true;
        }
    }
    return false;
}

// All bits set in the lanes of the rays that rays names.
TAVELORN_AVX2 inline __m256 ray_lanes(int rays) {
    const __m256i bits = _mm256_and_si256(_mm256_set1_epi32(rays),
                                          _mm256_set_epi32(128, 64, 32, 16, 8, 4, 2, 1));
    return _mm256_castsi256_ps(_mm256_cmpgt_epi32(bits, _mm256_setzero_si256()));
}

#endif

}  // namespace tavelorn
