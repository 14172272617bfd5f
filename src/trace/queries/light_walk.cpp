#include "trace/queries/light_walk.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "trace/lanes/four_lanes.h"
#include "trace/lanes/outward_rounding.h"
#include "trace/picture/light_terms.h"

#if TAVELORN_FOUR_LANES
#include "trace/queries/eight_lane_slabs.h"
#include "trace/queries/sphere_quad_hit.h"
#endif

namespace tavelorn {

namespace {

// How far beside the light a ray may pass and still walk from it: the shader's rays start
// kSurfaceOffset (4e-4) off the surface and aim from the hit point itself, so they pass
// the light about that far off, plus rounding.
constexpr double kPassingAllowance = 0x1p-10;
// The segments stay below this length, far from the float range's end.
constexpr double kMaxSegment = 1e10;
// A margin for the roundings of the bounds worked out once per light, each at most a few
// times 2^-53 of its result.
constexpr double kBoundMargin = 1.0 + 0x1p-40;
// Covers the roundings of w below (three of at most 2^-53 each, of results up to the
// bound on their operands' magnitudes), ten times over.
constexpr double kPassingRoundoff = 0x1p-48;

}  // namespace

// Hit points on the spheres lie within padding.radius of padding.centre, in the sum of the
// coordinates' distances; reach_ takes in those and the hit points on planes nearby (a
// wider reach widened the boxes more than it saved on sphere_field). For any
// origin o that close, origin_pad(o) as a double stays below pad_bound: its reach term is
// at most radius + reach_, its magnitude term at most magnitude + sum |c_i| + reach_, and
// kBoundMargin covers the roundings of both. The widening is twice half = max(pad_bound,
// kPassingAllowance): half for the padding, half for how far the ray passes the light.
LightBoxes::LightBoxes(const WideBvh& wide, const BvhPadding& padding, Vec3 light)
    : light_(light), centre_(padding.centre) {
    const double c[3] = {centre_.x, centre_.y, centre_.z};
    const double l[3] = {light.x, light.y, light.z};
    reach_ = 8.0 * padding.radius + 1.0;
    double centre_size = 0.0;
    double light_distance = 0.0;
    for (int axis = 0; axis < 3; ++axis) {
        centre_size += std::abs(c[axis]);
        light_distance += std::abs(l[axis] - c[axis]);
    }
    const double pad_bound =
        (kRelativePad * (padding.radius + reach_) +
         kMagnitudePad * (padding.magnitude + (centre_size + reach_)) + kMinPad) *
        kBoundMargin;
    const double half = std::max(pad_bound, kPassingAllowance);
    // From an origin within reach_ the light is at most light_distance + reach_ away, in
    // the same sum of distances, which bounds the Euclidean distance; plus the tolerance.
    max_segment_ = std::min((light_distance + reach_) * kBoundMargin + 1.0, kMaxSegment);
    for (int axis = 0; axis < 3; ++axis) {
        // Bounds |o_i| + |D d_i| + |L_i| + |w_i| for |d_i| <= 1 + 2^-40.
        const double size =
            ((std::abs(c[axis]) + reach_) + max_segment_ + std::abs(l[axis]) + half) * 2.0;
        max_passing_[axis] = half - kPassingRoundoff * size;
    }
    boxes_ = OriginBoxes(wide, 2.0 * half, light);
}

#if TAVELORN_FOUR_LANES

namespace {

// Why each answered ray meets every sphere that blocks it.
//
// Ray i starts at o and goes along d (|d_i| <= 1 + 2^-40, as for every ray the fast
// queries take) with limit l. Let D = l + kShadowTolerance in double, checked to lie at
// least 2^-20 above l and at most max_segment() (<= 1e10), and w = o + D d - L exactly, for
// the light L. A sphere blocks the ray where its test returns a distance t with
// kMinHitDistance < t < l, and the padding argument (bvh_query.h) puts o + t d within
// pad = origin_pad(o) of every box above the sphere's leaf, on every axis. With s = D - t,
//   o + t d - L = w + s (-d),
// so s (-d_i) lies within pad + |w_i| of each box plane moved by -L_i. An origin within
// reach() of centre() keeps pad <= half (LightBoxes' constructor), and the check on w
// below keeps |w_i| <= half: w_i is formed as (o_i + D d_i) - L_i, three roundings of
// results below the size bound of the constructor, so the exact |w_i| exceeds the
// computed one by less than kPassingRoundoff times that bound, which max_passing() leaves
// room for. So s (-d_i) lies within the planes of OriginBoxes(wide, 2 half, L) on every
// axis (their construction rounds every step away from the box). And
// 2^-20 < D - l < s < D <= 1e10, so the slab bounds of eight_lane_slabs.h hold for the ray
// from L along -d: the walk enters every box that holds s no later than
// float_above(D) >= D > s. No box is ever pruned but for a ray already blocked, and the
// leaves run the exact test of the ray itself (from o along d, hit below l), so the answer
// is the one a walk over the double boxes gives.
constexpr double kMinGap = 0x1p-20;

struct LightRays : EightSlabs {
    alignas(32) double origin[3][kEightRays];
    alignas(32) float limit[kEightRays];
};

// One coordinate of the rays from[0..3], a lane each.
TAVELORN_AVX2 inline __m256d lanes_of(const Vec3* v, const int from[4], double Vec3::*axis) {
    return _mm256_set_pd(v[from[3]].*axis, v[from[2]].*axis, v[from[1]].*axis,
                         v[from[0]].*axis);
}

TAVELORN_AVX2 inline __m256d within(__m256d ok, __m256d value, double bound) {
    return _mm256_and_pd(ok, _mm256_cmp_pd(value, _mm256_set1_pd(bound), _CMP_LE_OQ));
}

// Whether each of the rays from[0..3] may walk from the light (see above): bit k for
// from[k], and then segment[k] is its segment's length D.
TAVELORN_AVX2 int walk_from_light_four(const LightBoxes& boxes, const LightShadowRays& shadow,
                                       const int from[4], double segment[4]) {
    const __m256d limit = _mm256_set_pd(shadow.limit[from[3]], shadow.limit[from[2]],
                                        shadow.limit[from[1]], shadow.limit[from[0]]);
    const __m256d span = _mm256_add_pd(limit, _mm256_set1_pd(shading::kShadowTolerance));
    __m256d ok = _mm256_cmp_pd(limit, _mm256_setzero_pd(), _CMP_GT_OQ);
    ok = within(ok, span, boxes.max_segment());
    ok = _mm256_and_pd(
        ok, _mm256_cmp_pd(_mm256_sub_pd(span, limit), _mm256_set1_pd(kMinGap), _CMP_GE_OQ));
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fff'ffff'ffff'ffff));
    const __m256d o[3] = {lanes_of(shadow.origin, from, &Vec3::x),
                          lanes_of(shadow.origin, from, &Vec3::y),
                          lanes_of(shadow.origin, from, &Vec3::z)};
    const __m256d d[3] = {lanes_of(shadow.direction, from, &Vec3::x),
                          lanes_of(shadow.direction, from, &Vec3::y),
                          lanes_of(shadow.direction, from, &Vec3::z)};
    const Vec3 c = boxes.centre();
    const __m256d off_x = _mm256_and_pd(magnitude, _mm256_sub_pd(o[0], _mm256_set1_pd(c.x)));
    const __m256d off_y = _mm256_and_pd(magnitude, _mm256_sub_pd(o[1], _mm256_set1_pd(c.y)));
    const __m256d off_z = _mm256_and_pd(magnitude, _mm256_sub_pd(o[2], _mm256_set1_pd(c.z)));
    ok = within(ok, _mm256_add_pd(_mm256_add_pd(off_x, off_y), off_z), boxes.reach());
    const Vec3 l = boxes.light();
    const double light[3] = {l.x, l.y, l.z};
    for (int axis = 0; axis < 3; ++axis) {
        const __m256d end = _mm256_add_pd(o[axis], _mm256_mul_pd(span, d[axis]));
        const __m256d passing = _mm256_sub_pd(end, _mm256_set1_pd(light[axis]));
        ok = within(ok, _mm256_and_pd(magnitude, passing), boxes.max_passing()[axis]);
    }
    _mm256_storeu_pd(segment, span);
    return _mm256_movemask_pd(ok);
}

// The nearest-first walk of eight_ray_walk.cpp for rays that stop at their first blocker:
// a leaf is tested for the rays that reached it, and a ray blocked there leaves the walk
// (its limit becomes -inf, which enters nothing).
TAVELORN_AVX2 std::uint32_t walk_any(const OriginBoxes& boxes, const SphereBvh& bvh,
                                     const LightRays& p, const LightShadowRays& shadow,
                                     int open, std::uint32_t blockers[kEightRays]) {
    const OriginNode* nodes = boxes.nodes().data();
    const __m256 minus_inf = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    __m256 t_hi = _mm256_blendv_ps(minus_inf, _mm256_load_ps(p.limit), ray_lanes(open));
    std::uint32_t blocked = 0;
    EightEntry stack[kEightStackSize];
    int top = 0;
    ChildRef current = 0;  // the root, always an inner node
    int rays = open;
    for (;;) {
        if (!is_leaf(current)) {
            const OriginNode& n = nodes[current];
            const __m256 limit = _mm256_blendv_ps(minus_inf, t_hi, ray_lanes(rays));
            __m256 entry[4];
            int enter[4];
            const int mask = enter_children(n, p, limit, entry, enter);
            if (mask != 0) {
                const int nearest = push_all_but_nearest(n, mask, entry, enter, stack, top);
                current = n.child[nearest];
                rays = enter[nearest];
                continue;
            }
        } else {
            const std::uint32_t quad = leaf_quad(current);
            const SphereQuad& spheres = bvh.quads()[quad];
            const std::uint32_t* objects = bvh.quad_objects().data() + 4 * quad;
            int newly = 0;
            for (int bits = rays; bits != 0; bits &= bits - 1) {
                const int r = std::countr_zero(static_cast<unsigned>(bits));
                const QuadFromOrigin q = quad_from_origin(
                    spheres, _mm256_set1_pd(p.origin[0][r]), _mm256_set1_pd(p.origin[1][r]),
                    _mm256_set1_pd(p.origin[2][r]));
                const int lanes =
                    blocking_lanes(q, shadow.direction[r].x, shadow.direction[r].y,
                                   shadow.direction[r].z, shadow.limit[r]);
                if (lanes == 0) continue;
                blockers[r] = objects[std::countr_zero(static_cast<unsigned>(lanes))];
                newly |= 1 << r;
            }
            if (newly != 0) {
                blocked |= static_cast<std::uint32_t>(newly);
                open &= ~newly;
                if (open == 0) return blocked;
                t_hi = _mm256_blendv_ps(minus_inf, t_hi, ray_lanes(open));
            }
        }
        if (!next_pending(stack, top, t_hi, current, rays)) return blocked;
    }
}

}  // namespace

TAVELORN_AVX2 std::uint32_t blocked_toward_light(const LightBoxes& boxes, const SphereBvh& bvh,
                                                 const LightShadowRays& shadow,
                                                 std::uint32_t rays, std::uint32_t& blocked,
                                                 std::uint32_t blockers[kEightRays]) {
    blocked = 0;
    if (boxes.empty()) return 0;
    if (rays == 0) return 0;
    // Four rays at a time; a lane outside rays repeats the first ray, and its answer is
    // dropped.
    const int first = std::countr_zero(rays);
    int from[kEightRays];
    for (int r = 0; r < kEightRays; ++r) from[r] = (rays >> r & 1) != 0 ? r : first;
    double segment[kEightRays];
    int open = walk_from_light_four(boxes, shadow, from, segment) |
               walk_from_light_four(boxes, shadow, from + 4, segment + 4) << 4;
    open &= static_cast<int>(rays);
    if (open == 0) return 0;
    LightRays p;
    // The segments run from the light back along each ray; a lane left out repeats an
    // answered one, so that it takes part in the sign check harmlessly.
    const int any = std::countr_zero(static_cast<unsigned>(open));
    Vec3 backward[kEightRays];
    for (int r = 0; r < kEightRays; ++r) {
        const int from = (open >> r & 1) != 0 ? r : any;
        backward[r] = negate(shadow.direction[from]);
        p.origin[0][r] = shadow.origin[from].x;
        p.origin[1][r] = shadow.origin[from].y;
        p.origin[2][r] = shadow.origin[from].z;
        p.limit[r] = float_above(segment[from]);
    }
    if (!prepare_slabs(backward, p)) return 0;
    blocked = walk_any(boxes.boxes(), bvh, p, shadow, open, blockers);
    return static_cast<std::uint32_t>(open);
}

#else

std::uint32_t blocked_toward_light(const LightBoxes&, const SphereBvh&, const LightShadowRays&,
                                   std::uint32_t, std::uint32_t& blocked, std::uint32_t[]) {
    blocked = 0;
    return 0;
}

#endif

}  // namespace tavelorn
