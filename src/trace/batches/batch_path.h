#pragma once

#include <cstddef>

#include "geometry/vec3.h"
#include "trace/accelerated_scene.h"

namespace tavelorn {

// How the camera rays of a batch are traced; the same for every batch of one scene.
enum class BatchPath {
    kSky,          // no objects: every camera ray sees the sky
    kLoneLight,    // one shading light, its set-up run for four hits at a time
    kCameraBatch,  // nearest hits found four neighbouring rays at a time
    kLightWalk,    // as kCameraBatch, the shadow rays walked eight at a time from the lights
    kPerRay,       // the scene uses the list scan: trace, ray by ray
};

// The most camera rays one call of trace_batch takes.
inline constexpr std::size_t kMaxBatchRays = 64;

// The path trace_batch takes for the camera rays of memo's scene.
BatchPath batch_path(const ShadowMemo& memo);

// The colours of count camera rays from origin along directions, three channels a ray,
// bit for bit trace(memo, ray, 0) for each, made the way path says (batch_path of memo).
// count is at most kMaxBatchRays.
void trace_batch(const ShadowMemo& memo, BatchPath path, Vec3 origin, const Vec3* directions,
                 std::size_t count, double* channels);

}  // namespace tavelorn
