#include "trace/queries/eight_ray_walk.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "trace/lanes/four_lanes.h"
#include "trace/lanes/outward_rounding.h"
#include "trace/queries/eight_lane_slabs.h"

#if TAVELORN_FOUR_LANES
#include "trace/queries/sphere_quad_hit.h"
#endif

namespace tavelorn {

#if TAVELORN_FOUR_LANES

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The slabs (eight_lane_slabs.h) and the shared origin, broadcast, for the sphere tests.
// The exit bound is float_above(best distance) >= best >= t: every box that holds a hit no
// farther than the best so far, ties included, is entered and never pruned.
struct EightRays : EightSlabs {
    __m256d origin[3];
};

TAVELORN_AVX2 bool prepare_rays(Vec3 o, const Vec3 directions[kEightRays], EightRays& p) {
    if (!prepare_slabs(directions, p)) return false;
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

// The packet walk of packet_traversal.cpp over the float boxes: a box is entered when any
// ray that reached its parent enters it within its limit, children come nearest first by
// the packet's nearest entry, and a pending box is taken up again only for the rays that
// still enter it within their limit. A leaf is tested for exactly those rays.
TAVELORN_AVX2 void walk(const OriginBoxes& boxes, const SphereBvh& bvh, const EightRays& p,
                        EightBest& best) {
    const OriginNode* nodes = boxes.nodes().data();
    const __m256 minus_inf = _mm256_set1_ps(-std::numeric_limits<float>::infinity());
    __m256 t_hi = _mm256_load_ps(best.limit);
    EightEntry stack[kEightStackSize];
    int top = 0;
    ChildRef current = 0;  // the root, always an inner node
    int rays = kAllEightRays;
    for (;;) {
        if (!is_leaf(current)) {
            const OriginNode& n = nodes[current];
            const __m256 limit = _mm256_blendv_ps(minus_inf, t_hi, ray_lanes(rays));
            __m256 entry[4];
            int enter[4];
            const int mask = enter_children(n, p, limit, entry, enter);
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
                const int nearest = push_all_but_nearest(n, mask, entry, enter, stack, top);
                current = n.child[nearest];
                rays = enter[nearest];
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
        if (!next_pending(stack, top, t_hi, current, rays)) return;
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
