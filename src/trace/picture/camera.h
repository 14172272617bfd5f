#pragma once

#include <cstdint>

#include "scene/scene.h"
#include "trace/picture/ray.h"

namespace tavelorn {

// The two camera values computed once per run, before any worker starts.
struct CameraValues {
    double aspect_ratio = 1.0;  // width / height
    double fov_scale = 1.0;     // tan(field of view in radians / 2)
};

CameraValues make_camera_values(const Camera& camera);

// The ray through the centre of pixel (x, y) of the full image; y = 0 is the top row.
Ray primary_ray(const Camera& camera, const CameraValues& values, std::uint64_t x,
                std::uint64_t y);

// The vertical screen coordinate of row y, the same for every pixel of the row, so a
// caller walking a row computes it once and passes it to primary_ray_in_row.
double row_screen_y(const Camera& camera, std::uint64_t y);

// primary_ray for column x of the row whose screen coordinate row_screen_y gave;
// bit-identical to primary_ray(camera, values, x, y).
Ray primary_ray_in_row(const Camera& camera, const CameraValues& values, std::uint64_t x,
                       double row_y);

}  // namespace tavelorn
