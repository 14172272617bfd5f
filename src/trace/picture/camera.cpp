/*
 * Turns pixel indices into normalized rays that start at the camera position. The aspect ratio and
 * tangent scale are computed first; a row then gives its vertical coordinate, and each column adds
 * the horizontal one. The whole-pixel call goes through the row call, so both give identical bits.
 */
#include "trace/picture/camera.h"

#include <cmath>

namespace tavelorn {
namespace {

// pi / 180 as a double.
constexpr double kRadiansPerDegree = 0.017453292519943295;

}  // namespace

CameraValues make_camera_values(const Camera& camera) {
    const double width = static_cast<double>(camera.width);
    const double height = static_cast<double>(camera.height);
    const double radians = camera.field_of_view * kRadiansPerDegree;
    const double half_angle = radians * 0.5;
    return CameraValues{.aspect_ratio = width / height, .fov_scale = std::tan(half_angle)};
}

double row_screen_y(const Camera& camera, std::uint64_t y) {
    const double row_centre = static_cast<double>(y) + 0.5;
    const double doubled = 2.0 * row_centre;
    const double height = static_cast<double>(camera.height);
    // With height 100, row 0 gives 1 - 1/100 = 0.99 and row 99 gives -0.99; height 0 gives
    // -infinity.
    return 1.0 - doubled / height;
}

Ray primary_ray_in_row(const Camera& camera, const CameraValues& values, std::uint64_t x,
                       double row_y) {
    // px = ((2 * (x + 0.5)) / width - 1) * aspect_ratio, in exactly that order.
    const double column_centre = static_cast<double>(x) + 0.5;
    const double doubled = 2.0 * column_centre;
    const double width = static_cast<double>(camera.width);
    const double across = doubled / width;
    // With width 200, column 0 has across = 0.005, so px is -0.995 times the aspect ratio.
    const double px = (across - 1.0) * values.aspect_ratio;

    // +y is the viewer's left, so the screen's x axis maps onto -y.
    const Vec3 direction{1.0, -(px * values.fov_scale), row_y * values.fov_scale};
    return Ray{camera.position, normalize(direction)};
}

Ray primary_ray(const Camera& camera, const CameraValues& values, std::uint64_t x,
                std::uint64_t y) {
    return primary_ray_in_row(camera, values, x, row_screen_y(camera, y));
}

}  // namespace tavelorn
