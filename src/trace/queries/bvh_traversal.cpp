#include "trace/queries/bvh_traversal.h"

#include <bit>
#include <limits>

namespace tavelorn {
namespace {

struct StackEntry {
    ChildRef ref;
    double entry;
};

// At most one entry per inner node on the path to the deepest leaf.
constexpr int kStackSize = SphereBvh::kMaxDepth + 4;

// Walks the boxes the ray enters within [0, t_hi], nearer child first, and calls
// visit(leaf) for each leaf; visit returns true to stop. t_hi is re-read after every
// leaf, so a nearest query prunes with its best distance so far; a box is pruned only
// when the ray enters it strictly beyond t_hi.
template <class Visit>
void walk(const SphereBvh& bvh, const TwoLaneRay& ray, const double& t_hi, Visit&& visit) {
    const BvhNode* nodes = bvh.nodes().data();
    StackEntry stack[kStackSize];
    int top = 0;
    ChildRef current = 0;  // the root, always an inner node
    for (;;) {
        if (!is_leaf(current)) {
            const BvhNode& n = nodes[current];
            Double2 entry;
            const int mask = enter_children(n, ray, splat2(t_hi), entry);
            if (mask == 3) {
                const double e0 = lane0(entry);
                const double e1 = lane1(entry);
                // Nearer child next, the other onto the stack.
                if (e1 < e0) {
                    stack[top++] = StackEntry{n.child[0], e0};
                    current = n.child[1];
                } else {
                    stack[top++] = StackEntry{n.child[1], e1};
                    current = n.child[0];
                }
                continue;
            }
            if (mask != 0) {
                current = n.child[mask >> 1];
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

// Calls visit(leaf) for every quad, in storage order, until it returns true.
template <class Visit>
void scan(const SphereBvh& bvh, Visit&& visit) {
    const auto quads = static_cast<std::uint32_t>(bvh.quads().size());
    for (std::uint32_t quad = 0; quad < quads; ++quad) {
        if (visit(make_leaf_ref(quad, 4))) return;
    }
}

// The nearest-hit search over the leaves that visit_leaves(t_hi, visit) offers.
template <class VisitLeaves>
void nearest_in_leaves(const SphereBvh& bvh, const TwoLaneRay& ray, BvhHit& best,
                       VisitLeaves&& visit_leaves) {
    const SphereQuad* quads = bvh.quads().data();
    const std::uint32_t* objects = bvh.quad_objects().data();
    double best_distance = best.distance;
    std::uint32_t best_object = best.object;
    if (best_object == kNoObject) best_distance = std::numeric_limits<double>::infinity();
    visit_leaves(best_distance, [&](ChildRef leaf) {
        const std::uint32_t quad = leaf_quad(leaf);
        const int lanes = static_cast<int>(leaf_sphere_count(leaf));
        for (int first = 0; first < lanes; first += 2) {
            double distance[2];
            int hits = hit_sphere_pair(quads[quad], first, ray, distance);
            while (hits != 0) {
                const int lane = std::countr_zero(static_cast<unsigned>(hits));
                hits &= hits - 1;
                const std::uint32_t object = objects[4 * quad + first + lane];
                if (comes_before(distance[lane], object, best_distance, best_object)) {
                    best_distance = distance[lane];
                    best_object = object;
                }
            }
        }
        return false;
    });
    if (best_object != best.object) best = BvhHit{best_distance, best_object};
}

// The any-hit search over the leaves that visit_leaves(limit, visit) offers: the object
// index of the first sphere found below limit, or kNoObject.
template <class VisitLeaves>
std::uint32_t any_in_leaves(const SphereBvh& bvh, const TwoLaneRay& ray, double limit,
                            VisitLeaves&& visit_leaves) {
    const SphereQuad* quads = bvh.quads().data();
    const std::uint32_t* objects = bvh.quad_objects().data();
    std::uint32_t found = kNoObject;
    visit_leaves(limit, [&](ChildRef leaf) {
        const std::uint32_t quad = leaf_quad(leaf);
        const int lanes = static_cast<int>(leaf_sphere_count(leaf));
        for (int first = 0; first < lanes; first += 2) {
            double distance[2];
            const int hits = hit_sphere_pair(quads[quad], first, ray, distance);
            for (int lane = 0; lane < 2; ++lane) {
                if (((hits >> lane) & 1) && distance[lane] < limit) {
                    found = objects[4 * quad + first + lane];
                    return true;
                }
            }
        }
        return false;
    });
    return found;
}

// Origin and direction lanes only: enough for the sphere tests of a scan.
BvhQuery sphere_lanes_only(const Ray& r) {
    BvhQuery q{};
    const double origin[3] = {r.origin.x, r.origin.y, r.origin.z};
    const double direction[3] = {r.direction.x, r.direction.y, r.direction.z};
    for (int axis = 0; axis < 3; ++axis) {
        q.origin[axis] = origin[axis];
        q.direction[axis] = direction[axis];
    }
    return q;
}

}  // namespace

void nearest_sphere_hit_two_lane(const SphereBvh& bvh, const BvhPadding& padding, const Ray& r,
                                 BvhHit& best) {
    if (bvh.empty()) return;
    const TwoLaneRay ray(make_query(padding, r));
    nearest_in_leaves(bvh, ray, best,
                      [&](const double& t_hi, auto&& visit) { walk(bvh, ray, t_hi, visit); });
}

std::uint32_t any_sphere_hit_two_lane(const SphereBvh& bvh, const BvhPadding& padding,
                                      const Ray& r, double limit) {
    if (bvh.empty()) return kNoObject;
    const TwoLaneRay ray(make_query(padding, r));
    return any_in_leaves(bvh, ray, limit, [&](const double& t_hi, auto&& visit) {
        walk(bvh, ray, t_hi, visit);
    });
}

void nearest_sphere_hit_scan_two_lane(const SphereBvh& bvh, const Ray& r, BvhHit& best) {
    const TwoLaneRay ray(sphere_lanes_only(r));
    nearest_in_leaves(bvh, ray, best, [&](const double&, auto&& visit) { scan(bvh, visit); });
}

std::uint32_t any_sphere_hit_scan_two_lane(const SphereBvh& bvh, const Ray& r, double limit) {
    const TwoLaneRay ray(sphere_lanes_only(r));
    return any_in_leaves(bvh, ray, limit,
                         [&](const double&, auto&& visit) { scan(bvh, visit); });
}

}  // namespace tavelorn
