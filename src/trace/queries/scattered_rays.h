#pragma once

#include <cstdint>
#include <span>

#include "scene/scene.h"
#include "trace/hierarchy/sphere_bvh.h"
#include "trace/picture/ray.h"
#include "trace/queries/bvh_query.h"

namespace tavelorn {

// Nearest hits of four rays that each start at a point of their own, such as the
// reflected rays of four hits: every object is broadcast and tested for the four rays at
// once, one ray per lane, each lane the very IEEE operations of plane_distance and
// sphere_distance. Each ray's answer is its own exact nearest hit in (distance, object
// index) order, starting from best[i]. For finite planes and spheres and for rays in the
// range the fast queries are proven for, whose distances are all finite. Call it only
// where four_lane_supported() is true.
inline constexpr int kScatteredRays = 4;

// Over planes (in list order, object indices in plane_objects) and every sphere of bvh's
// quads: for scenes whose spheres are scanned, not walked.
void scattered_nearest_hits_four_lane(std::span<const Plane> planes,
                                      std::span<const std::uint32_t> plane_objects,
                                      const SphereBvh& bvh, const Ray rays[kScatteredRays],
                                      BvhHit best[kScatteredRays]);

// Whether something along each ray lies nearer than its limit, for the lanes in the mask
// lanes_asked (bit i for rays[i]): the mask of those blocked. Over the same objects as
// scattered_nearest_hits_four_lane; with finite distances some hit lies below the limit
// exactly when the nearest does, so the test stops once every asked lane is blocked.
int scattered_blocked_four_lane(std::span<const Plane> planes, const SphereBvh& bvh,
                                const Ray rays[kScatteredRays],
                                const double limits[kScatteredRays], int lanes_asked);

}  // namespace tavelorn
