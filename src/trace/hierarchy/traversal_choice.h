#pragma once

#include "geometry/vec3.h"
#include "trace/hierarchy/sphere_bvh.h"

namespace tavelorn {

// Whether testing every sphere quad in turn is expected to cost no more than walking the
// hierarchy: the case of boxes that nearly every ray enters, such as huge spheres
// overlapping one another or around the camera. Both ways give the list scan's answer
// exactly, so this choice moves only the time a query takes.
//
// The estimate is the surface area heuristic's: a ray that crosses the root box enters a
// box with a probability of the box's area over the root's, and certainly when the box
// holds the camera, where every camera ray starts. Each box entered costs one test, of its
// children's boxes or of its leaf's spheres, about the cost of one quad in a scan.
bool scan_costs_less(const SphereBvh& bvh, Vec3 camera);

}  // namespace tavelorn
