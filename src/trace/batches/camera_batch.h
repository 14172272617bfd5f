#pragma once

#include <cstddef>
#include <optional>

#include "geometry/vec3.h"
#include "trace/accelerated_scene.h"
#include "trace/picture/intersect.h"

namespace tavelorn {

// The most camera rays one call of these functions takes.
inline constexpr std::size_t kMaxCameraBatch = 64;

// The nearest hits of count camera rays from origin along directions, found eight
// neighbouring rays at a time where the scene walks them so, else four: fits[i] tells
// whether ray i lies in the range the fast queries are proven for, and only then is
// hits[i] its nearest_hit. The scene must not use the list scan; count is at most
// kMaxCameraBatch.
void nearest_camera_hits(const AcceleratedScene& scene, Vec3 origin, const Vec3* directions,
                         std::size_t count, bool* fits, std::optional<HitRecord>* hits);

// The colours of count camera rays, three channels a ray, bit for bit trace(memo, ray, 0)
// for each, with the nearest hits found as nearest_camera_hits finds them.
void trace_camera_batch(const ShadowMemo& memo, Vec3 origin, const Vec3* directions,
                        std::size_t count, double* channels);

}  // namespace tavelorn
