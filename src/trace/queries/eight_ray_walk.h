#pragma once

#include "geometry/vec3.h"
#include "trace/hierarchy/sphere_bvh.h"
#include "trace/queries/bvh_query.h"
#include "trace/queries/origin_boxes.h"

namespace tavelorn {

// Nearest sphere hits of eight rays from the origin that boxes were made for, such as
// neighbouring camera rays: the hierarchy is walked once for the eight with the boxes in
// single precision, one ray per float lane, and the spheres are tested in double precision
// with sphere_distance's very operations. The float boxes are only ever wider than the
// double walk's, so each ray meets every sphere its own walk would, and its answer is the
// exact nearest in (distance, object index) order, starting from best[i]. The rays must
// lie in the range the fast queries are proven for. Call only where four_lane_supported()
// is true.
inline constexpr int kEightRays = 8;

// Returns false, leaving best as it is, when the directions do not all point the same way
// along every axis (the walk takes each box's near side from the shared signs) or boxes
// do not serve origin.
bool nearest_sphere_hits_eight_lane(const OriginBoxes& boxes, const SphereBvh& bvh, Vec3 origin,
                                    const Vec3 directions[kEightRays], BvhHit best[kEightRays]);

}  // namespace tavelorn
