#include "trace/queries/eight_ray_walk.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "trace/lanes/four_lanes.h"
#include "trace/lanes/outward_rounding.h"
#include "trace/queries/child_order.h"

#if TAVELORN_FOUR_LANES
#include "trace/queries/sphere_quad_hit.h"
#endif

namespace tavelorn {

#if TAVELORN_FOUR_LANES

namespace {

constexpr int kAllRays = (1 << kEightRays) - 1;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Slab distances from the boxes of origin_boxes.h, ray by ray in float lanes. For a ray
// along d whose component d_i has its sign bit clear, the near plane is low, the far plane
// high, and each is multiplied by a float of d_i's sign:
//   near_scale = float(min(|1 / d_i| (1 - 2^-21), FLT_MAX)),
//   far_scale  = float(|1 / d_i| (1 + 2^-21)),
// each of the division, the product and the conversion to float rounded to nearest
// (relative errors 2^-53, 2^-53 and 2^-24; |1 / d_i| >= 1/2 keeps the conversion in the
// normal range, and a conversion beyond FLT_MAX gives +inf), so that
//   |near_scale| <= (1 - 2^-23) / |d_i|   and   |far_scale| >= (1 + 2^-23) / |d_i|.
// For a hit at t (t > 1e-4 and, for every ray the fast queries take, below 1e32, far from
// the float range's ends), low <= t d_i <= high:
// - near = low * near_scale, rounded to nearest. If low <= 0 it is <= 0 (rounding keeps
//   the sign). Otherwise the exact product is at most t (1 - 2^-23), no overflow, and
//   rounding adds a factor of at most 1 + 2^-24 (or, below the normal range, leaves it
//   under 2^-126 < t): near <= t.
// - far = high * far_scale. If high <= 0 no t > 0 meets the slab. Otherwise the exact
//   product is at least t (1 + 2^-23), and rounding (to FLT_MAX or +inf at worst) takes
//   off a factor of at most 1 - 2^-24: far >= t.
// - d_i = +-0 gives near_scale FLT_MAX and far_scale +-inf, within both bounds. A far
//   plane through the origin then gives 0 * inf = NaN. The maximum and minimum below take
//   their second operand, the running bound, when the product is NaN, so a NaN drops that
//   bound, which only widens the slab. -0 counts as negative, like the sign bit it is.
// A sign bit set mirrors all of this with the planes swapped. The entry is then the
// maximum of 0 and the near distances, at most t; the exit the minimum of the far ones
// and the ray's limit, float_above(best distance) >= best >= t: every box that holds a hit
// no farther than the best so far, ties included, is entered and never pruned.
constexpr double kNearShrink = 1.0 - 0x1p-21;
constexpr double kFarGrowth = 1.0 + 0x1p-21;

struct EightRays {
    __m256 near_scale[3];
    __m256 far_scale[3];
    __m256d origin[3];  // the shared origin, broadcast, for the sphere tests
    alignas(32) double direction[3][kEightRays];
    int near_index[3];
    int far_index[3];
};

// A child waiting on the stack: the rays that entered its box, and where (+inf in the
// lanes of the others).
struct EightEntry {
    __m256 entry;
    ChildRef ref;
    int rays;
};

constexpr int kStackSize = 3 * SphereBvh::kMaxDepth + 4;

// scale(magnitude, growth) in four lanes of each half: the magnitude of 1 / d times
// growth, capped at FLT_MAX where cap is set, rounded to float and given d's sign.
TAVELORN_AVX2 inline __m128 signed_scale(__m256d d, __m256d growth, bool cap) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d magnitude = _mm256_andnot_pd(sign, _mm256_div_pd(_mm256_set1_pd(1.0), d));
    __m256d scaled = _mm256_mul_pd(magnitude, growth);
    if (cap) scaled = _mm256_min_pd(scaled, _mm256_set1_pd(std::numeric_limits<float>::max()));
    return _mm256_cvtpd_ps(_mm256_or_pd(scaled, _mm256_and_pd(d, sign)));
}

// False when the rays do not share their direction signs.
TAVELORN_AVX2 bool prepare_rays(Vec3 o, const Vec3 directions[kEightRays], EightRays& p) {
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
        if (signs != 0 && signs != kAllRays) return false;
        p.near_scale[axis] =
            _mm256_set_m128(signed_scale(high, shrink, true), signed_scale(low, shrink, true));
        p.far_scale[axis] = _mm256_set_m128(signed_scale(high, growth, false),
                                            signed_scale(low, growth, false));
        const int near_side = signs != 0 ? 1 : 0;
        p.near_index[axis] = wide_bounds_index(axis, near_side, 0);
        p.far_index[axis] = wide_bounds_index(axis, 1 - near_side, 0);
    }
    p.origin[0] = _mm256_set1_pd(o.x);
    p.origin[1] = _mm256_set1_pd(o.y);
    p.origin[2] = _mm256_set1_pd(o.z);
    return true;
}

// Each ray's best hit so far, and its float limit.
struct EightBest {
    alignas(32) double distance[kEightRays];
    std::uint32_t object[kEightRays];
    alignas(32) float limit[kEightRays];
};

// Child c's box for every ray at once: where each ray enters it (+inf where it does not),
// and the rays that enter it no later than their limit. A lane whose limit is -inf enters
// nothing.
TAVELORN_AVX2 inline int enter_child(const OriginNode& node, int c, const EightRays& p,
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

TAVELORN_AVX2 inline __m256 ray_lanes(int rays) {
    const __m256i bits = _mm256_and_si256(_mm256_set1_epi32(rays),
                                          _mm256_set_epi32(128, 64, 32, 16, 8, 4, 2, 1));
    return _mm256_castsi256_ps(_mm256_cmpgt_epi32(bits, _mm256_setzero_si256()));
}

// The packet walk of packet_traversal.cpp over the float boxes: a box is entered when any
// ray that reached its parent enters it within its limit, children come nearest first by
// the packet's nearest entry, and a pending box is taken up again only for the rays that
// still enter it within their limit. A leaf is tested for exactly those rays.
TAVELORN_AVX2 void walk(const OriginBoxes& boxes, const SphereBvh& bvh, const EightRays& p,
                        EightBest& best) {
    const OriginNode* nodes = boxes.nodes().data();
    const __m256 minus_inf = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    __m256 t_hi = _mm256_load_ps(best.limit);
    EightEntry stack[kStackSize];
    int top = 0;
    ChildRef current = 0;  // the root, always an inner node
    int rays = kAllRays;
    for (;;) {
        if (!is_leaf(current)) {
            const OriginNode& n = nodes[current];
            const __m256 limit = _mm256_blendv_ps(minus_inf, t_hi, ray_lanes(rays));
            __m256 entry[4];
            int enter[4];
            int mask = 0;
            for (int c = 0; c < 4; ++c) {
                enter[c] = enter_child(n, c, p, limit, entry[c]);
                mask |= (enter[c] != 0 ? 1 : 0) << c;
            }
            if (mask != 0) {
                const int first = std::countr_zero(static_cast<unsigned>(mask));
                const int rest = mask & (mask - 1);
                if (rest == 0) {
                    current = n.child[first];
                    rays = enter[first];
                    continue;
                }
                if ((rest & (rest - 1)) == 0) {
                    const int second = std::countr_zero(static_cast<unsigned>(rest));
                    const bool swap =
                        nearest_entry(entry[second]) < nearest_entry(entry[first]);
                    const int near = swap ? second : first;
                    const int far = swap ? first : second;
                    stack[top++] = EightEntry{entry[far], n.child[far], enter[far]};
                    current = n.child[near];
                    rays = enter[near];
                    continue;
                }
                double key[4];
                for (int bits = mask; bits != 0; bits &= bits - 1) {
                    const int c = std::countr_zero(static_cast<unsigned>(bits));
                    key[c] = nearest_entry(entry[c]);
                }
                int order[4];
                const int count = children_by_key(mask, key, order);
                for (int i = count - 1; i > 0; --i) {
                    const int c = order[i];
                    stack[top++] = EightEntry{entry[c], n.child[c], enter[c]};
                }
                current = n.child[order[0]];
                rays = enter[order[0]];
                continue;
            }
        } else {
            const std::uint32_t quad = leaf_quad(current);
            const QuadFromOrigin q = quad_from_origin(bvh.quads()[quad], p.origin);
            int changed = nearest_in_quad(q, bvh.quad_objects().data() + 4 * quad,
                                          p.direction[0], p.direction[1], p.direction[2], rays,
                                          best.distance, best.object);
            if (changed != 0) {
                for (; changed != 0; changed &= changed - 1) {
                    const int r = std::countr_zero(static_cast<unsigned>(changed));
                    best.limit[r] = float_above(best.distance[r]);
                }
                t_hi = _mm256_load_ps(best.limit);
            }
        }
        for (;;) {
            if (top == 0) return;
            const EightEntry& e = stack[--top];
            const int still =
                e.rays & _mm256_movemask_ps(_mm256_cmp_ps(e.entry, t_hi, _CMP_LE_OQ));
            if (still != 0) {
                current = e.ref;
                rays = still;
                break;
            }
        }
    }
}

}  // namespace

TAVELORN_AVX2 bool nearest_sphere_hits_eight_lane(const OriginBoxes& boxes,
                                                  const SphereBvh& bvh, Vec3 origin,
                                                  const Vec3 directions[kEightRays],
                                                  BvhHit best[kEightRays]) {
    if (!boxes.serves(origin)) return false;
    EightRays p;
    if (!prepare_rays(origin, directions, p)) return false;
    EightBest packet;
    for (int r = 0; r < kEightRays; ++r) {
        // Sphere distances are finite, so +inf stands for no hit yet.
        packet.object[r] = best[r].object;
        packet.distance[r] = best[r].object == kNoObject ? kInfinity : best[r].distance;
        packet.limit[r] = float_above(packet.distance[r]);
    }
    walk(boxes, bvh, p, packet);
    for (int r = 0; r < kEightRays; ++r) {
        if (packet.object[r] != best[r].object) {
            best[r] = BvhHit{packet.distance[r], packet.object[r]};
        }
    }
    return true;
}

#else

bool nearest_sphere_hits_eight_lane(const OriginBoxes&, const SphereBvh&, Vec3,
                                    const Vec3[kEightRays], BvhHit[kEightRays]) {
    return false;
}

#endif

}  // namespace tavelorn
