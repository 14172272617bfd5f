#pragma once

#include <cstdint>

#include "scene/scene.h"
#include "trace/ray.h"

namespace tavelorn {

// A ray of this depth is shaded with its local colour only; camera rays have depth 0.
inline constexpr int kMaxDepth = 3;

// The colour seen along ray; depth is 0 for a camera ray.
Vec3 trace(const Scene& scene, const Ray& ray, int depth);

// Square-root encoding of one linear channel into a byte; NaN gives 0.
std::uint8_t channel_to_byte(double channel);

}  // namespace tavelorn
