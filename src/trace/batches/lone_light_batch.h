#pragma once

#include <cstddef>

#include "geometry/vec3.h"
#include "trace/accelerated_scene.h"
#include "trace/batches/camera_batch.h"

namespace tavelorn {

// The most camera rays one call of trace_lone_light_batch takes.
inline constexpr std::size_t kMaxLoneLightBatch = kMaxCameraBatch;

// Whether trace_lone_light_batch serves memo's scene: one shading light, whose set-up
// runs four lanes, and fast queries.
bool serves_lone_light_batches(const ShadowMemo& memo);

// The colours of count camera rays from origin along directions, three channels a ray,
// bit for bit trace(memo, ray, 0) for each: every nearest hit is found first, then the
// light's terms for four hits at a time, where one hit alone would leave three of four
// lanes idle. count is at most kMaxLoneLightBatch.
void trace_lone_light_batch(const ShadowMemo& memo, Vec3 origin, const Vec3* directions,
                            std::size_t count, double* channels);

}  // namespace tavelorn
