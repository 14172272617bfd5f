#pragma once

#include <cstdint>

#include "scene/scene.h"
#include "trace/picture/ray.h"
#include "trace/picture/shading.h"

namespace tavelorn {

// The colour seen along ray, every hit found by scanning the scene's object list: the
// reference definition of the image. depth is 0 for a camera ray.
Vec3 trace(const Scene& scene, const Ray& ray, int depth);

// Square-root encoding of one linear channel into a byte; NaN gives 0.
std::uint8_t channel_to_byte(double channel);

}  // namespace tavelorn
