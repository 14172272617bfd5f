#pragma once

#include <cstdint>
#include <span>

#include "geometry/vec3.h"
#include "scene/scene.h"
#include "trace/hierarchy/sphere_bvh.h"
#include "trace/hierarchy/wide_bvh.h"
#include "trace/queries/bvh_query.h"

namespace tavelorn {

// Nearest sphere hits of four rays that share their origin, such as neighbouring camera
// rays: the hierarchy is walked once for the four, and what depends only on the origin
// (the offsets to a quad's centres, |oc|^2 - r^2) is worked out once per quad. Each ray's
// answer is the one its own search gives: the exact nearest in (distance, object index)
// order, starting from best[i]; the visiting order changes only the speed. The rays must
// lie in the range the fast queries are proven for. Call these only where
// four_lane_supported() is true.
inline constexpr int kPacketRays = 4;

// As nearest_sphere_hit_four_lane for each ray. Returns false, leaving best as it is,
// when the directions do not all point the same way along every axis: the walk takes
// each box's near side from the shared signs.
bool nearest_sphere_hits_packet_four_lane(const WideBvh& wide, const SphereBvh& bvh,
                                          const BvhPadding& padding, Vec3 origin,
                                          const Vec3 directions[kPacketRays],
                                          BvhHit best[kPacketRays]);

// As scan_nearest_sphere_four_lane for each ray.
void scan_nearest_sphere_hits_packet_four_lane(const SphereBvh& bvh, Vec3 origin,
                                               const Vec3 directions[kPacketRays],
                                               BvhHit best[kPacketRays]);

// As PlaneSet::nearest for each ray, over planes (finite, in list order) whose object
// indices objects gives; the part of each plane's distance that depends only on the
// origin is worked out once for the four rays.
void nearest_plane_hits_packet_four_lane(std::span<const Plane> planes,
                                         std::span<const std::uint32_t> objects, Vec3 origin,
                                         const Vec3 directions[kPacketRays],
                                         BvhHit best[kPacketRays]);

}  // namespace tavelorn
