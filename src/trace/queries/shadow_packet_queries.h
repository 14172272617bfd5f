#pragma once

#include <cstdint>

#include "trace/hierarchy/sphere_bvh.h"
#include "trace/hierarchy/wide_bvh.h"
#include "trace/picture/shadow_packet.h"
#include "trace/queries/bvh_query.h"

namespace tavelorn {

// Shadow queries of a packet of rays from one origin against the spheres, four lanes
// (AVX2) at a time: call them only where four_lane_supported() is true. Every ray of the
// packet gets the very answer its own query gets (any_sphere_hit_four_lane over the
// hierarchy, scan_any_sphere_four_lane over the quads); only the work that depends on the
// origin alone is shared. rays is the mask of the rays to answer; the result is the mask
// of those blocked by some sphere, and for each of them blockers[i] names such a sphere.
// The other blockers are left as they are.

// Over the four-wide hierarchy wide (collapsed from bvh): each node is tested once for all
// the rays that entered it, each leaf's spheres once for all the rays that reached it.
std::uint32_t blocked_in_hierarchy_four_lane(const WideBvh& wide, const SphereBvh& bvh,
                                             const BvhPadding& padding,
                                             const ShadowPacket& packet, std::uint32_t rays,
                                             std::uint32_t* blockers);

// Over every quad of bvh in turn, without boxes.
std::uint32_t blocked_in_scan_four_lane(const SphereBvh& bvh, const ShadowPacket& packet,
                                        std::uint32_t rays, std::uint32_t* blockers);

}  // namespace tavelorn
