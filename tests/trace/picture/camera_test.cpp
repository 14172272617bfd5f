/*
 * Checks how pixel indices become camera rays. make_camera_values derives the aspect ratio and
 * field-of-view scale from a Camera, and primary_ray combines both with a column and row, counted
 * from the top left. The ray tests pair each camera with the values made from it. Expected results
 * come from pixel-centre geometry, compared exactly where no rounding is expected and within a
 * tolerance elsewhere.
 */
#include "trace/picture/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "trace/test_scenes.h"

namespace tavelorn {
namespace {

using testing::camera;

TEST(CameraValues, AspectRatioAndFovScale) {
    const CameraValues wide = make_camera_values(camera(640, 320, 90.0));
    EXPECT_EQ(wide.aspect_ratio, 2.0);
    EXPECT_NEAR(wide.fov_scale, 1.0, 1e-15);

    const CameraValues standard = make_camera_values(camera(320, 200, 55.0));
    EXPECT_EQ(standard.aspect_ratio, 1.6);
    // The scale is the tangent of half the angle: tan(27.5 degrees) here, tan(45 degrees) = 1
    // above.
    EXPECT_NEAR(standard.fov_scale, 0.5205670505517462, 1e-15);
}

TEST(PrimaryRay, SinglePixelLooksStraightAhead) {
    Camera cam = camera(1, 1);
    cam.position = {1.5, -2.0, 3.0};
    const Ray ray = primary_ray(cam, make_camera_values(cam), 0, 0);
    EXPECT_EQ(ray.origin, cam.position);
    // The only pixel's centre is the image centre, so both sideways offsets are zero and
    // normalising leaves the direction exact.
    EXPECT_EQ(ray.direction, (Vec3{1.0, 0.0, 0.0}));
}

TEST(PrimaryRay, CornersLookOutward) {
    const Camera cam = camera(8, 6);
    const CameraValues values = make_camera_values(cam);
    const Ray top_left = primary_ray(cam, values, 0, 0);
    const Ray bottom_right = primary_ray(cam, values, 7, 5);
    // +y is the viewer's left, +z is up.
    EXPECT_GT(top_left.direction.y, 0.0);
    EXPECT_GT(top_left.direction.z, 0.0);
    EXPECT_LT(bottom_right.direction.y, 0.0);
    EXPECT_LT(bottom_right.direction.z, 0.0);
    EXPECT_NEAR(length(top_left.direction), 1.0, 1e-15);
}

// 90 degrees and a 2x2 image: the top-left pixel centre sits at (1, 0.5, 0.5) before
// normalising, scaled by a fov_scale of 1 within rounding.
TEST(PrimaryRay, TopLeftPixelOfRightAngleView) {
    const Camera cam = camera(2, 2, 90.0);
    const Ray ray = primary_ray(cam, make_camera_values(cam), 0, 0);
    // The unnormalised direction has squared length 1 + 0.25 + 0.25 = 1.5.
    const double inv = 1.0 / std::sqrt(1.5);
    EXPECT_NEAR(ray.direction.x, inv, 1e-15);
    EXPECT_NEAR(ray.direction.y, 0.5 * inv, 1e-15);
    EXPECT_NEAR(ray.direction.z, 0.5 * inv, 1e-15);
}

struct SymmetryCase {
    std::uint64_t width;
    std::uint64_t height;
    double tolerance;  // 0: exactly opposite
};

// The two middle columns (rows) of an even size look equally far left and right
// (up and down); exactly so for sizes 2 and 4.
const SymmetryCase kSymmetryCases[] = {
    {2, 2, 0.0}, {4, 2, 0.0}, {2, 4, 0.0}, {4, 4, 0.0}, {320, 200, 1e-15}, {1000, 600, 1e-15},
};

TEST(PrimaryRay, MiddleColumnsAndRowsAreSymmetric) {
    for (const SymmetryCase& c : kSymmetryCases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        const Camera cam = camera(c.width, c.height);
        const CameraValues values = make_camera_values(cam);
        // Width 4 gives columns 1 and 2. Sizes must be even and at least 2: a width of 0 or 1
        // would wrap this unsigned subtraction.
        const std::uint64_t left = c.width / 2 - 1;
        const std::uint64_t top = c.height / 2 - 1;

        const Ray left_of_centre = primary_ray(cam, values, left, top);
        const Ray right_of_centre = primary_ray(cam, values, left + 1, top);
        EXPECT_GT(left_of_centre.direction.y, 0.0);
        EXPECT_NEAR(left_of_centre.direction.y, -right_of_centre.direction.y, c.tolerance);
        // A middle column's centre lies half a pixel off the axis, which is 1/width of the
        // half-image: 0.25 for width 4. Dividing y by x below cancels the normalisation, leaving
        // this slope.
        const double expected_dy = values.fov_scale * values.aspect_ratio / c.width;
        EXPECT_NEAR(left_of_centre.direction.y / left_of_centre.direction.x, expected_dy,
                    1e-12);

        const Ray below_centre = primary_ray(cam, values, left, top + 1);
        EXPECT_GT(left_of_centre.direction.z, 0.0);
        EXPECT_NEAR(left_of_centre.direction.z, -below_centre.direction.z, c.tolerance);
        // Height is the reference for the field of view, so no aspect ratio enters here.
        const double expected_dz = values.fov_scale / c.height;
        EXPECT_NEAR(left_of_centre.direction.z / left_of_centre.direction.x, expected_dz,
                    1e-12);
    }
}

TEST(PrimaryRay, TopRowLooksUpByOneMinusHalfAPixel) {
    // Row 0's centre is half of a 1/4-high row below the top edge at 1, giving 0.875 before any
    // field-of-view scaling. Eighths are exact in binary, so equality holds.
    EXPECT_EQ(row_screen_y(camera(4, 8), 0), 1.0 - 1.0 / 8.0);
    EXPECT_EQ(row_screen_y(camera(4, 8), 7), -(1.0 - 1.0 / 8.0));
}

}  // namespace
}  // namespace tavelorn
