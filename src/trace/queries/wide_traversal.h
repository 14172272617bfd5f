#pragma once

#include <cstdint>

#include "trace/hierarchy/sphere_bvh.h"
#include "trace/hierarchy/wide_bvh.h"
#include "trace/lanes/lane_support.h"
#include "trace/queries/bvh_query.h"

namespace tavelorn {

// Traversal of the four-wide hierarchy with four-lane (AVX2) box and sphere tests. Each
// lane performs exactly the IEEE operations of the scalar formulas, with no fused
// multiply-add. Call these only where four_lane_supported() is true.

// As nearest_sphere_hit_two_lane, over wide (collapsed from bvh) and bvh's quads.
void nearest_sphere_hit_four_lane(const WideBvh& wide, const SphereBvh& bvh,
                                  const BvhPadding& padding, const Ray& ray, BvhHit& best);

// As any_sphere_hit_two_lane.
std::uint32_t any_sphere_hit_four_lane(const WideBvh& wide, const SphereBvh& bvh,
                                       const BvhPadding& padding, const Ray& ray, double limit);

// The same searches over every quad of bvh in turn, without box tests: faster than the
// hierarchy for a handful of spheres.
void nearest_sphere_hit_scan_four_lane(const SphereBvh& bvh, const Ray& ray, BvhHit& best);
std::uint32_t any_sphere_hit_scan_four_lane(const SphereBvh& bvh, const Ray& ray, double limit);

}  // namespace tavelorn
