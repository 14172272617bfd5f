#pragma once

#include <cstdint>

#include "scene/scene.h"
#include "trace/picture/camera.h"

namespace tavelorn {

class AcceleratedScene;
class ListScan;
class ShadowMemo;

// The bytes of columns [x_begin, x_end) of one image row, red, green, blue for each,
// exactly as a render worker makes them; the probe of a frame's row costs times these
// very functions. Each returns the rays it cast, counted only in a ray-counting build.

// The reference path: each pixel on its own, through finder's trace.
std::uint64_t render_pixels_one_by_one(const Camera& camera, const CameraValues& values,
                                       const ListScan& finder, std::uint64_t y,
                                       std::uint64_t x_begin, std::uint64_t x_end,
                                       std::uint8_t* out);
std::uint64_t render_pixels_one_by_one(const Camera& camera, const CameraValues& values,
                                       const AcceleratedScene& finder, std::uint64_t y,
                                       std::uint64_t x_begin, std::uint64_t x_end,
                                       std::uint8_t* out);

// The product's path: camera rays and bytes made a batch at a time by the row kernels,
// which give the per-pixel functions' very bits.
std::uint64_t render_pixels_in_batches(const Camera& camera, const CameraValues& values,
                                       const ShadowMemo& memo, std::uint64_t y,
                                       std::uint64_t x_begin, std::uint64_t x_end,
                                       std::uint8_t* out);

}  // namespace tavelorn
