#pragma once

#include <cstdint>

#include "geometry/vec3.h"
#include "trace/hierarchy/sphere_bvh.h"
#include "trace/hierarchy/wide_bvh.h"
#include "trace/queries/bvh_query.h"
#include "trace/queries/eight_ray_walk.h"
#include "trace/queries/origin_boxes.h"

namespace tavelorn {

// A four-wide hierarchy's boxes as seen from one light, for the shadow rays of hit points
// that aim at it: each ray starts at its own hit point, but every one passes within a
// small distance of the light, so the eight segments light -> hit point of neighbouring
// hits can walk the boxes together from there. The boxes are widened on every side by
// twice a bound on both the sphere test's padding for the rays' own origins and how far a
// ray passes beside the light.
class LightBoxes {
  public:
    LightBoxes() = default;
    // Empty when wide is empty or larger than OriginBoxes::kMaxNodes.
    LightBoxes(const WideBvh& wide, const BvhPadding& padding, Vec3 light);

    bool empty() const { return boxes_.empty(); }
    Vec3 light() const { return light_; }
    const OriginBoxes& boxes() const { return boxes_; }

    // The rays served start within reach() of centre() (the sum of the coordinates'
    // distances), go no farther than max_segment() and pass the light within
    // max_passing()[axis] on each axis, as light_walk.cpp works it out.
    Vec3 centre() const { return centre_; }
    double reach() const { return reach_; }
    double max_segment() const { return max_segment_; }
    const double* max_passing() const { return max_passing_; }

  private:
    Vec3 light_;
    Vec3 centre_;
    double reach_ = 0.0;
    double max_segment_ = 0.0;
    double max_passing_[3] = {};
    OriginBoxes boxes_;
};

// Eight shadow rays toward one light: ray i starts at origin[i] and goes along
// direction[i], blocked when a sphere hit lies nearer than limit[i]. The limits lie
// kShadowTolerance short of the light along the ray, as the shader makes them.
struct LightShadowRays {
    Vec3 origin[kEightRays];
    Vec3 direction[kEightRays];
    double limit[kEightRays];
};

// For the rays in the mask rays, each in the range the fast queries are proven for:
// whether a sphere of bvh blocks it, exactly as any_sphere_hit_four_lane answers. Returns
// the mask of the rays answered, and in blocked those of them that are blocked, with
// blockers[i] naming such a sphere for each; the other rays (too far from the light for
// the boxes' widening, or with directions of mixed signs) are left to the caller. Call only
// where four_lane_supported() is true.
std::uint32_t blocked_toward_light(const LightBoxes& boxes, const SphereBvh& bvh,
                                   const LightShadowRays& shadow, std::uint32_t rays,
                                   std::uint32_t& blocked, std::uint32_t blockers[kEightRays]);

}  // namespace tavelorn
