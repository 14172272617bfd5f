#pragma once

#include <cstdint>

#include "trace/hierarchy/sphere_bvh.h"
#include "trace/picture/ray.h"
#include "trace/queries/bvh_query.h"

namespace tavelorn {

// Tests of every sphere quad of a hierarchy in storage order, with no box test, two lanes
// (SSE2) or four (AVX2) at a time, for scenes whose boxes nearly every ray enters. Each lane
// performs the very IEEE operations of sphere_distance. Where nearly every sphere is hit (a ray
// from inside them all) the cost is in merging the hits, so the hits are first compared with
// the best distance (or the limit) four at a time, and only the few that can win are
// looked at one by one. Call the four-lane forms only where four_lane_supported() is true.

// Replaces best with the nearest sphere hit when that comes before it in (distance,
// object index) order; best may arrive holding a plane's hit.
void scan_nearest_sphere_four_lane(const SphereBvh& bvh, const Ray& ray, BvhHit& best);

// The object index of some sphere hit at a distance below limit, or kNoObject.
std::uint32_t scan_any_sphere_four_lane(const SphereBvh& bvh, const Ray& ray, double limit);

// The same, two lanes at a time: every x86-64 processor runs these.
void scan_nearest_sphere_two_lane(const SphereBvh& bvh, const Ray& ray, BvhHit& best);
std::uint32_t scan_any_sphere_two_lane(const SphereBvh& bvh, const Ray& ray, double limit);

}  // namespace tavelorn
