#pragma once

#include "trace/hierarchy/sphere_bvh.h"
#include "trace/lanes/double2.h"
#include "trace/picture/intersect.h"
#include "trace/queries/bvh_query.h"

namespace tavelorn {

// Traversal of the binary hierarchy with two-lane (SSE2) box and sphere tests: the
// baseline every x86-64 processor runs.

// A query's values broadcast into both lanes, and the plane indices per axis.
struct TwoLaneRay {
    explicit TwoLaneRay(const BvhQuery& q) {
        for (int axis = 0; axis < 3; ++axis) {
            origin[axis] = splat2(q.origin[axis]);
            direction[axis] = splat2(q.direction[axis]);
            near_origin[axis] = splat2(q.near_origin[axis]);
            far_origin[axis] = splat2(q.far_origin[axis]);
            inverse[axis] = splat2(q.inverse[axis]);
            near_index[axis] = bounds_index(axis, q.near_side[axis], 0);
            far_index[axis] = bounds_index(axis, 1 - q.near_side[axis], 0);
        }
    }

    Double2 origin[3];
    Double2 direction[3];
    Double2 near_origin[3];
    Double2 far_origin[3];
    Double2 inverse[3];
    int near_index[3];
    int far_index[3];
};

// Tests the ray against both children of node over [0, t_hi]: bit i of the result is set
// when child i may hold a hit, lane i of entry the distance at which the ray enters it.
inline int enter_children(const BvhNode& node, const TwoLaneRay& ray, Double2 t_hi,
                          Double2& entry) {
    Double2 t_near = splat2(0.0);
    Double2 t_far = t_hi;
    for (int axis = 0; axis < 3; ++axis) {
        const Double2 near_plane = load2(node.bounds + ray.near_index[axis]);
        const Double2 far_plane = load2(node.bounds + ray.far_index[axis]);
        t_near = max2(t_near, (near_plane - ray.near_origin[axis]) * ray.inverse[axis]);
        t_far = min2(t_far, (far_plane - ray.far_origin[axis]) * ray.inverse[axis]);
    }
    entry = t_near;
    return less_equal_mask(t_near, t_far);
}

// The sphere test of lanes first and first + 1 of quad, lane by lane the very operations
// of sphere_distance: bit i of the result is set when sphere first + i is hit,
// distance[i] its distance.
inline int hit_sphere_pair(const SphereQuad& quad, int first, const TwoLaneRay& ray,
                           double distance[2]) {
    const Double2 ocx = ray.origin[0] - load2(quad.cx + first);
    const Double2 ocy = ray.origin[1] - load2(quad.cy + first);
    const Double2 ocz = ray.origin[2] - load2(quad.cz + first);
    const Double2 b =
        (ocx * ray.direction[0] + ocy * ray.direction[1]) + ocz * ray.direction[2];
    const Double2 cc = (ocx * ocx + ocy * ocy) + ocz * ocz;
    const Double2 rr_minus_cc = load2(quad.radius_sq + first) - cc;
    const Double2 bb = b * b;
    const Double2 disc = bb + rr_minus_cc;
    if (less_mask(disc, splat2(0.0)) == 3) return 0;

    // A lane with disc < 0 gets NaN roots, which fail both tests below.
    const Double2 s = sqrt2(disc);
    const Double2 near_root = -b - s;
    const Double2 far_root = s - b;
    const Double2 min_distance = splat2(kMinHitDistance);
    const int near_ok = greater_mask(near_root, min_distance);
    const int far_ok = greater_mask(far_root, min_distance);
    distance[0] = (near_ok & 1) ? lane0(near_root) : lane0(far_root);
    distance[1] = (near_ok & 2) ? lane1(near_root) : lane1(far_root);
    return near_ok | far_ok;
}

// Replaces best with the nearest sphere hit when that comes before it in (distance,
// object index) order; best may arrive holding a plane's hit.
void nearest_sphere_hit_two_lane(const SphereBvh& bvh, const BvhPadding& padding,
                                 const Ray& ray, BvhHit& best);

// The object index of some sphere hit at a distance below limit, or kNoObject; stops at
// the first one found.
std::uint32_t any_sphere_hit_two_lane(const SphereBvh& bvh, const BvhPadding& padding,
                                      const Ray& ray, double limit);

// The same searches over every quad of bvh in turn, without box tests: faster than the
// hierarchy for a handful of spheres.
void nearest_sphere_hit_scan_two_lane(const SphereBvh& bvh, const Ray& ray, BvhHit& best);
std::uint32_t any_sphere_hit_scan_two_lane(const SphereBvh& bvh, const Ray& ray, double limit);

}  // namespace tavelorn
