#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "geometry/vec3.h"
#include "scene/scene.h"
#include "trace/hierarchy/sphere_bvh.h"
#include "trace/picture/ray.h"
#include "trace/picture/shadow_packet.h"
#include "trace/queries/bvh_query.h"

namespace tavelorn {

// Shadow queries of a few rays from one origin, four lanes (AVX2) at a time: call them only
// where four_lane_supported() is true, for rays in the range the fast queries are proven
// for. Each ray gets the answer of its own query; only the work that depends on the origin
// alone is shared. rays is the mask of the rays to answer; the result is the mask of those
// blocked, and for each of them blockers[i] names such an object. The other blockers are
// left as they are.

// Four planes side by side, one per lane; an unused lane has a zero normal, which no ray
// crosses.
struct alignas(32) PlaneQuad {
    double px[4] = {}, py[4] = {}, pz[4] = {};
    double nx[4] = {}, ny[4] = {}, nz[4] = {};
    std::uint32_t objects[4] = {kNoObject, kNoObject, kNoObject, kNoObject};
};

// planes in list order, four to a quad; objects[i] is the object index of planes[i].
std::vector<PlaneQuad> plane_quads(std::span<const Plane> planes,
                                   std::span<const std::uint32_t> objects);

// Over the quads in order, one plane per lane, as PlaneSet::any_before: each quad's
// distances from the origin ((p - o) . n) are worked out once, then per ray the operations
// of plane_distance that involve its direction.
std::uint32_t few_blocked_by_planes_four_lane(std::span<const PlaneQuad> quads,
                                              const FewShadowRays& shadow, std::uint32_t rays,
                                              std::uint32_t* blockers);

// few_blocked_by_planes_four_lane, then for the rays still open every sphere quad of bvh
// in turn, one sphere per lane, as scan_any_sphere_four_lane: the offsets to the quad's
// centres and r^2 - |oc|^2 once, then per ray what involves its direction. For scenes
// whose spheres are scanned; the origin is broadcast once for both.
std::uint32_t few_blocked_in_quads_four_lane(std::span<const PlaneQuad> quads,
                                             const SphereBvh& bvh, const FewShadowRays& shadow,
                                             std::uint32_t rays, std::uint32_t* blockers);

}  // namespace tavelorn
