#pragma once

#include <cmath>
#include <cstdint>

#include "trace/hierarchy/sphere_bvh.h"
#include "trace/picture/ray.h"

namespace tavelorn {

// Why the boxes are widened, and by how much.
//
// The sphere test evaluates b * b + (r * r - |oc|^2), which cancels badly when the ray
// passes the sphere's rim: the rounding error grows with |oc|^2, so for a small sphere far
// from the ray origin the test reports hits for rays that miss the exact sphere by many
// radii, at points outside the sphere's box. A box test that is merely exact, or widened
// by a few ulps, would cull spheres the list scan hits.
//
// For a direction of at most unit length, the point origin + t * direction of a distance t
// that the test returns lies within sqrt(K u) * M of the centre's sphere, where u is the
// unit roundoff, M = max(|oc|, r) and K a few hundred: the rounding of b, |oc|^2 and r * r
// moves the discriminant by at most K u M^2, and a shorter direction only pulls the roots
// inward. (Measured on grazing rays: at most 3e-8 M.) So each query widens every box on
// every side by kRelativePad times a bound on M over all spheres, about twenty times the
// analytic bound, plus kMagnitudePad times the coordinates' magnitude, which covers the
// rounding of the box planes and of the slab distances. The ray then enters every box that
// holds a hit no later than the hit's distance, and a box is pruned only when the ray
// enters it strictly after the best distance so far: the result is the list scan's.
inline constexpr double kRelativePad = 4e-6;
inline constexpr double kMagnitudePad = 1e-13;
inline constexpr double kMinPad = 1e-200;
// Slab distances use 1/d clamped to this, so a zero component gives no 0 * inf NaN. The
// clamp shortens only distances along a slab the ray crosses slower than 1e-300 per unit
// of t; within the widened box those stay beyond kMinPad * kMaxInverse = 1e100, far past
// any hit distance of a ray the accelerated scene lets through.
inline constexpr double kMaxInverse = 1e300;

// The bound on M and the coordinate magnitude of one hierarchy, taken once at build.
struct BvhPadding {
    Vec3 centre;             // centre of the box around every sphere
    double radius = 0.0;     // bounds |c - centre| + r for every sphere (L1 half extent)
    double magnitude = 0.0;  // bounds the magnitude of every coordinate of that box
};

BvhPadding make_padding(const SphereBvh& bvh);

// A ray prepared for one query against one hierarchy: the box planes' origins moved by
// the padding, so that the widened slab distance is (plane - moved origin) / d with no
// extra operation per node. The traversals broadcast these into their lanes.
struct BvhQuery {
    double origin[3];
    double direction[3];
    double near_origin[3];
    double far_origin[3];
    double inverse[3];
    // Per axis, the side of a box the ray meets first: 0 the low plane, 1 the high plane.
    int near_side[3];
};

// How far every box is widened for rays from origin: a bound on the rounding error of the
// sphere test. Sums of magnitudes bound the Euclidean lengths: reach bounds
// M = max(|oc|, r) for every sphere, magnitude the coordinates in play.
inline double origin_pad(const BvhPadding& padding, Vec3 origin_point) {
    const double origin[3] = {origin_point.x, origin_point.y, origin_point.z};
    const double centre[3] = {padding.centre.x, padding.centre.y, padding.centre.z};
    double reach = padding.radius;
    double magnitude = padding.magnitude;
    for (int axis = 0; axis < 3; ++axis) {
        reach += std::abs(origin[axis] - centre[axis]);
        magnitude += std::abs(origin[axis]);
    }
    return kRelativePad * reach + kMagnitudePad * magnitude + kMinPad;
}

// The ray must be finite with |direction| at most about 1; the accelerated scene routes
// every other ray to the list scan. Inline, so that each traversal fills its lanes
// straight from it.
inline BvhQuery make_query(const BvhPadding& padding, const Ray& ray) {
    const double origin[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
    const double direction[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
    const double pad = origin_pad(padding, ray.origin);

    BvhQuery q;
    for (int axis = 0; axis < 3; ++axis) {
        const double di = direction[axis];
        double inverse = 1.0 / di;
        if (!(std::abs(inverse) <= kMaxInverse)) inverse = std::copysign(kMaxInverse, di);
        // Moving toward the high side the ray meets the low plane first; the widened low
        // plane lo - pad gives (lo - (o + pad)) / d, the widened high plane hi + pad gives
        // (hi - (o - pad)) / d.
        const bool toward_low = std::signbit(di);
        const double toward_near = toward_low ? -pad : pad;
        q.origin[axis] = origin[axis];
        q.direction[axis] = di;
        q.near_origin[axis] = origin[axis] + toward_near;
        q.far_origin[axis] = origin[axis] - toward_near;
        q.inverse[axis] = inverse;
        q.near_side[axis] = toward_low ? 1 : 0;
    }
    return q;
}

// The nearest hit so far in (distance, object index) order; object kNoObject for none.
struct BvhHit {
    double distance = 0.0;
    std::uint32_t object = kNoObject;
};

// Whether a sphere hit at distance t comes before the best so far. Sphere distances are
// finite and positive, where the total order is the ordinary <.
inline bool comes_before(double t, std::uint32_t object, double best_distance,
                         std::uint32_t best_object) {
    return t < best_distance || (t == best_distance && object < best_object);
}

}  // namespace tavelorn
