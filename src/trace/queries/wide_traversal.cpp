#include "trace/queries/wide_traversal.h"

#include <bit>
#include <limits>

#include "trace/lanes/four_lanes.h"
#include "trace/picture/intersect.h"
#include "trace/queries/child_order.h"

#if TAVELORN_FOUR_LANES
#include "trace/queries/sphere_quad_hit.h"
#endif

namespace tavelorn {

#if TAVELORN_FOUR_LANES

namespace {

struct StackEntry {
    ChildRef ref;
    double entry;
};

// Each inner node on the path to the deepest leaf pushes at most three children.
constexpr int kStackSize = 3 * SphereBvh::kMaxDepth + 4;

// A query's values broadcast into four lanes, and the plane indices per axis.
struct FourLaneRay {
    __m256d origin[3];
    __m256d direction[3];
    __m256d near_origin[3];
    __m256d far_origin[3];
    __m256d inverse[3];
    int near_index[3];
    int far_index[3];
};

// make_query with the three axes side by side in one register (the fourth lane idle),
// then each axis broadcast into four lanes. The padding sums are formed in another order
// than make_query's, which moves them by a few ulps: immaterial, as the padding is only
// a bound with ample room.
TAVELORN_AVX2 inline void prepare(const BvhPadding& padding, const Ray& r, FourLaneRay& ray) {
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d o = _mm256_set_pd(0.0, r.origin.z, r.origin.y, r.origin.x);
    // The idle lane's direction is 1, so that it divides cleanly.
    const __m256d d = _mm256_set_pd(1.0, r.direction.z, r.direction.y, r.direction.x);
    const __m256d centre =
        _mm256_set_pd(0.0, padding.centre.z, padding.centre.y, padding.centre.x);
    const __m256d from_centre = _mm256_andnot_pd(sign, _mm256_sub_pd(o, centre));
    const __m256d magnitudes = _mm256_andnot_pd(sign, o);
    alignas(32) double a[4];
    alignas(32) double m[4];
    _mm256_store_pd(a, from_centre);
    _mm256_store_pd(m, magnitudes);
    const double reach = padding.radius + a[0] + a[1] + a[2];
    const double magnitude = padding.magnitude + m[0] + m[1] + m[2];
    const double pad = kRelativePad * reach + kMagnitudePad * magnitude + kMinPad;

    const __m256d limit = _mm256_set1_pd(kMaxInverse);
    __m256d inverse = _mm256_div_pd(_mm256_set1_pd(1.0), d);
    const __m256d d_sign = _mm256_and_pd(d, sign);
    const __m256d clamped = _mm256_or_pd(limit, d_sign);  // copysign(kMaxInverse, d)
    inverse = _mm256_blendv_pd(
        inverse, clamped, _mm256_cmp_pd(_mm256_andnot_pd(sign, inverse), limit, _CMP_NLE_UQ));
    // toward_near = pad with the direction's sign flipped in: -pad toward the low side.
    const __m256d toward_near = _mm256_xor_pd(_mm256_set1_pd(pad), d_sign);
    const __m256d near_origin = _mm256_add_pd(o, toward_near);
    const __m256d far_origin = _mm256_sub_pd(o, toward_near);
    const int toward_low = _mm256_movemask_pd(d_sign);

    ray.origin[0] = _mm256_permute4x64_pd(o, 0x00);
    ray.origin[1] = _mm256_permute4x64_pd(o, 0x55);
    ray.origin[2] = _mm256_permute4x64_pd(o, 0xaa);
    ray.direction[0] = _mm256_permute4x64_pd(d, 0x00);
    ray.direction[1] = _mm256_permute4x64_pd(d, 0x55);
    ray.direction[2] = _mm256_permute4x64_pd(d, 0xaa);
    ray.near_origin[0] = _mm256_permute4x64_pd(near_origin, 0x00);
    ray.near_origin[1] = _mm256_permute4x64_pd(near_origin, 0x55);
    ray.near_origin[2] = _mm256_permute4x64_pd(near_origin, 0xaa);
    ray.far_origin[0] = _mm256_permute4x64_pd(far_origin, 0x00);
    ray.far_origin[1] = _mm256_permute4x64_pd(far_origin, 0x55);
    ray.far_origin[2] = _mm256_permute4x64_pd(far_origin, 0xaa);
    ray.inverse[0] = _mm256_permute4x64_pd(inverse, 0x00);
    ray.inverse[1] = _mm256_permute4x64_pd(inverse, 0x55);
    ray.inverse[2] = _mm256_permute4x64_pd(inverse, 0xaa);
    for (int axis = 0; axis < 3; ++axis) {
        const int near_side = (toward_low >> axis) & 1;
        ray.near_index[axis] = wide_bounds_index(axis, near_side, 0);
        ray.far_index[axis] = wide_bounds_index(axis, 1 - near_side, 0);
    }
}

// The four-lane form of enter_children.
TAVELORN_AVX2 inline int enter_children(const WideNode& node, const FourLaneRay& ray,
                                        __m256d t_hi, double entry[4]) {
    __m256d t_near = _mm256_setzero_pd();
    __m256d t_far = t_hi;
    for (int axis = 0; axis < 3; ++axis) {
        const __m256d near_plane = _mm256_load_pd(node.bounds + ray.near_index[axis]);
        const __m256d far_plane = _mm256_load_pd(node.bounds + ray.far_index[axis]);
        const __m256d near_t =
            _mm256_mul_pd(_mm256_sub_pd(near_plane, ray.near_origin[axis]), ray.inverse[axis]);
        const __m256d far_t =
            _mm256_mul_pd(_mm256_sub_pd(far_plane, ray.far_origin[axis]), ray.inverse[axis]);
        t_near = _mm256_max_pd(t_near, near_t);
        t_far = _mm256_min_pd(t_far, far_t);
    }
    _mm256_storeu_pd(entry, t_near);
    return _mm256_movemask_pd(_mm256_cmp_pd(t_near, t_far, _CMP_LE_OQ));
}

// The sphere test of all four lanes of quad: bit i of the result is set when sphere i is
// hit, distance[i] its distance.
TAVELORN_AVX2 inline int hit_sphere_quad(const SphereQuad& quad, const FourLaneRay& ray,
                                         double distance[4]) {
    __m256d lanes;
    const int hits =
        hit_sphere_lanes(quad, ray.origin[0], ray.origin[1], ray.origin[2], ray.direction[0],
                         ray.direction[1], ray.direction[2], lanes);
    _mm256_storeu_pd(distance, lanes);
    return hits;
}

// Walks the boxes the ray enters within [0, t_hi], nearest child first, and calls
// visit(leaf) for each leaf; visit returns true to stop. As the two-lane walk: t_hi is
// re-read after every leaf, and a box is pruned only when the ray enters it strictly
// beyond t_hi.
template <class Visit>
TAVELORN_AVX2 inline void walk(const WideBvh& wide, const FourLaneRay& ray, const double& t_hi,
                               Visit&& visit) {
    const WideNode* nodes = wide.nodes().data();
    StackEntry stack[kStackSize];
    int top = 0;
    ChildRef current = 0;  // the root, always an inner node
    for (;;) {
        if (!is_leaf(current)) {
            const WideNode& n = nodes[current];
            double entry[4];
            const int mask = enter_children(n, ray, _mm256_set1_pd(t_hi), entry);
            if (mask != 0) {
                const int first = std::countr_zero(static_cast<unsigned>(mask));
                const int rest = mask & (mask - 1);
                if (rest == 0) {
                    current = n.child[first];
                    continue;
                }
                if ((rest & (rest - 1)) == 0) {
                    // Two children: the nearer next, the other onto the stack.
                    const int second = std::countr_zero(static_cast<unsigned>(rest));
                    const bool swap = entry[second] < entry[first];
                    const int near = swap ? second : first;
                    const int far = swap ? first : second;
                    stack[top++] = StackEntry{n.child[far], entry[far]};
                    current = n.child[near];
                    continue;
                }
                // Three or four: in order of entry, all but the nearest onto the stack,
                // the farthest first, so that they come off nearest first.
                int order[4];
                const int count = children_by_key(mask, entry, order);
                for (int i = count - 1; i > 0; --i) {
                    stack[top++] = StackEntry{n.child[order[i]], entry[order[i]]};
                }
                current = n.child[order[0]];
                continue;
            }
        } else if (visit(current)) {
            return;
        }
        // Nothing more below current: the nearest pending box the ray still enters in time.
        for (;;) {
            if (top == 0) return;
            const StackEntry& e = stack[--top];
            if (e.entry <= t_hi) {
                current = e.ref;
                break;
            }
        }
    }
}

// Walks the boxes the ray enters within [0, limit] in no particular order, and calls
// visit(leaf) for each leaf until it returns true: for the any-hit search, where the order
// changes which blocker is found but not whether one is, and where an unblocked ray, the
// common case under lights that face the surfaces, visits every box it enters anyway.
template <class Visit>
TAVELORN_AVX2 inline void walk_any(const WideBvh& wide, const FourLaneRay& ray, double limit,
                                   Visit&& visit) {
    const WideNode* nodes = wide.nodes().data();
    const __m256d t_hi = _mm256_set1_pd(limit);
    ChildRef stack[kStackSize];
    int top = 0;
    ChildRef current = 0;  // the root, always an inner node
    for (;;) {
        if (!is_leaf(current)) {
            const WideNode& n = nodes[current];
            double entry[4];
            int mask = enter_children(n, ray, t_hi, entry);
            if (mask != 0) {
                current = n.child[std::countr_zero(static_cast<unsigned>(mask))];
                for (mask &= mask - 1; mask != 0; mask &= mask - 1) {
                    stack[top++] = n.child[std::countr_zero(static_cast<unsigned>(mask))];
                }
                continue;
            }
        } else if (visit(current)) {
            return;
        }
        if (top == 0) return;
        current = stack[--top];
    }
}

// Origin and direction lanes only: enough for the sphere tests of a scan.
TAVELORN_AVX2 inline void broadcast_ray(const Ray& r, FourLaneRay& ray) {
    const double origin[3] = {r.origin.x, r.origin.y, r.origin.z};
    const double direction[3] = {r.direction.x, r.direction.y, r.direction.z};
    for (int axis = 0; axis < 3; ++axis) {
        ray.origin[axis] = _mm256_set1_pd(origin[axis]);
        ray.direction[axis] = _mm256_set1_pd(direction[axis]);
    }
}

// Calls visit(leaf) for every quad, in storage order, until it returns true.
template <class Visit>
TAVELORN_AVX2 inline void scan(const SphereBvh& bvh, Visit&& visit) {
    const auto quads = static_cast<std::uint32_t>(bvh.quads().size());
    for (std::uint32_t quad = 0; quad < quads; ++quad) {
        if (visit(make_leaf_ref(quad, 4))) return;
    }
}

// The nearest-hit search over the leaves that visit_leaves(t_hi, visit) offers.
template <class VisitLeaves>
TAVELORN_AVX2 inline void nearest_in_leaves(const SphereBvh& bvh, const FourLaneRay& ray,
                                            BvhHit& best, VisitLeaves&& visit_leaves) {
    const SphereQuad* quads = bvh.quads().data();
    const std::uint32_t* objects = bvh.quad_objects().data();
    double best_distance = best.distance;
    std::uint32_t best_object = best.object;
    if (best_object == kNoObject) best_distance = std::numeric_limits<double>::infinity();
    visit_leaves(best_distance, [&](ChildRef leaf) TAVELORN_AVX2 {
        const std::uint32_t quad = leaf_quad(leaf);
        double distance[4];
        int hits = hit_sphere_quad(quads[quad], ray, distance);
        while (hits != 0) {
            const int lane = std::countr_zero(static_cast<unsigned>(hits));
            hits &= hits - 1;
            const std::uint32_t object = objects[4 * quad + lane];
            if (comes_before(distance[lane], object, best_distance, best_object)) {
                best_distance = distance[lane];
                best_object = object;
            }
        }
        return false;
    });
    if (best_object != best.object) best = BvhHit{best_distance, best_object};
}

// The any-hit search over the leaves that visit_leaves(limit, visit) offers: the object
// index of the first sphere found below limit, or kNoObject.
template <class VisitLeaves>
TAVELORN_AVX2 inline std::uint32_t any_in_leaves(const SphereBvh& bvh, const FourLaneRay& ray,
                                                 double limit, VisitLeaves&& visit_leaves) {
    const SphereQuad* quads = bvh.quads().data();
    const std::uint32_t* objects = bvh.quad_objects().data();
    std::uint32_t found = kNoObject;
    visit_leaves(limit, [&](ChildRef leaf) TAVELORN_AVX2 {
        const std::uint32_t quad = leaf_quad(leaf);
        double distance[4];
        int hits = hit_sphere_quad(quads[quad], ray, distance);
        for (; hits != 0; hits &= hits - 1) {
            const int lane = std::countr_zero(static_cast<unsigned>(hits));
            if (distance[lane] < limit) {
                found = objects[4 * quad + lane];
                return true;
            }
        }
        return false;
    });
    return found;
}

}  // namespace

TAVELORN_AVX2 void nearest_sphere_hit_four_lane(const WideBvh& wide, const SphereBvh& bvh,
                                                const BvhPadding& padding, const Ray& r,
                                                BvhHit& best) {
    if (wide.empty()) return;
    FourLaneRay ray;
    prepare(padding, r, ray);
    nearest_in_leaves(bvh, ray, best, [&](const double& t_hi, auto&& visit) TAVELORN_AVX2 {
        walk(wide, ray, t_hi, visit);
    });
}

TAVELORN_AVX2 std::uint32_t any_sphere_hit_four_lane(const WideBvh& wide, const SphereBvh& bvh,
                                                     const BvhPadding& padding, const Ray& r,
                                                     double limit) {
    if (wide.empty()) return kNoObject;
    FourLaneRay ray;
    prepare(padding, r, ray);
    return any_in_leaves(bvh, ray, limit, [&](const double& t_hi, auto&& visit) TAVELORN_AVX2 {
        walk_any(wide, ray, t_hi, visit);
    });
}

TAVELORN_AVX2 void nearest_sphere_hit_scan_four_lane(const SphereBvh& bvh, const Ray& r,
                                                     BvhHit& best) {
    FourLaneRay ray;
    broadcast_ray(r, ray);
    nearest_in_leaves(bvh, ray, best,
                      [&](const double&, auto&& visit) TAVELORN_AVX2 { scan(bvh, visit); });
}

TAVELORN_AVX2 std::uint32_t any_sphere_hit_scan_four_lane(const SphereBvh& bvh, const Ray& r,
                                                          double limit) {
    FourLaneRay ray;
    broadcast_ray(r, ray);
    return any_in_leaves(bvh, ray, limit,
                         [&](const double&, auto&& visit) TAVELORN_AVX2 { scan(bvh, visit); });
}

#else

void nearest_sphere_hit_four_lane(const WideBvh&, const SphereBvh&, const BvhPadding&,
                                  const Ray&, BvhHit&) {}

std::uint32_t any_sphere_hit_four_lane(const WideBvh&, const SphereBvh&, const BvhPadding&,
                                       const Ray&, double) {
    return kNoObject;
}

void nearest_sphere_hit_scan_four_lane(const SphereBvh&, const Ray&, BvhHit&) {}

std::uint32_t any_sphere_hit_scan_four_lane(const SphereBvh&, const Ray&, double) {
    return kNoObject;
}

#endif

}  // namespace tavelorn
