#pragma once

#include <cstddef>

#include "geometry/vec3.h"
#include "trace/accelerated_scene.h"
#include "trace/batches/camera_batch.h"

namespace tavelorn {

// Whether trace_light_walk_batch serves memo's scene: its shadow rays walk from the
// lights (AcceleratedScene::walks_from_lights).
bool serves_light_walk_batches(const ShadowMemo& memo);

// The colours of count camera rays from origin along directions, three channels a ray,
// bit for bit trace(memo, ray, 0) for each: every nearest hit is found first, then the
// shadow rays of the lit hits toward each light, eight hits at a time from the light,
// then each hit is shaded with those answers. count is at most kMaxCameraBatch.
void trace_light_walk_batch(const ShadowMemo& memo, Vec3 origin, const Vec3* directions,
                            std::size_t count, double* channels);

}  // namespace tavelorn
