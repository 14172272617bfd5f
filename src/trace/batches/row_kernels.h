#pragma once

#include <cstddef>
#include <cstdint>

#include "geometry/vec3.h"
#include "scene/scene.h"
#include "trace/picture/camera.h"

namespace tavelorn {

// Whole-row forms of the per-pixel steps around trace: several pixels per instruction
// where the processor has four-lane (AVX2) arithmetic, each lane the very IEEE operations
// of the scalar function, so every result is bit for bit the scalar one.

// The directions of primary_ray_in_row for columns x, x + 1, ..., x + count - 1 of the row
// whose screen coordinate is row_y; every ray starts at the camera position.
void primary_directions_in_row(const Camera& camera, const CameraValues& values,
                               std::uint64_t x, std::size_t count, double row_y,
                               Vec3* directions);

// What trace gives for each of count camera rays in a scene without objects: the sky
// colour of each direction, as red, green, blue channels, 3 * count in all.
void sky_channels(const Vec3* directions, std::size_t count, double* channels);

// channel_to_byte of channels[0 .. count - 1] into bytes[0 .. count - 1].
void channels_to_bytes(const double* channels, std::size_t count, std::uint8_t* bytes);

}  // namespace tavelorn
