#include "scene/reader/scene_builders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <variant>

#include "scene/scene_description.h"

namespace tavelorn {
namespace {

using testing::number_text;
using testing::vec_text;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

struct PixelCase {
    double value;
    std::uint64_t expected;
};

const PixelCase kPixelCases[] = {
    {0.0, 1},
    {-3.0, 1},
    {0.999, 1},
    {-kInf, 1},
    {kNan, 1},
    {1.0, 1},
    {64.9, 64},
    {4294967296.5, 4294967296},
    // The largest double below 2^64 still fits and is kept exactly.
    {18446744073709549568.0, 18446744073709549568u},
    {18446744073709551616.0, kMaxCount},
    {1e300, kMaxCount},
    {kInf, kMaxCount},
};

TEST(ToPixelCountTest, RaisesTruncatesAndSaturates) {
    for (const PixelCase& c : kPixelCases) {
        SCOPED_TRACE(number_text(c.value));
        EXPECT_EQ(to_pixel_count(c.value), c.expected);
    }
}

struct ClampCase {
    double value;
    double expected;
};

const ClampCase kClampCases[] = {
    {0.5, 1.0},     {1.0, 1.0},   {90.0, 90.0},  {179.0, 179.0},
    {200.0, 179.0}, {-kInf, 1.0}, {kInf, 179.0}, {kNan, kNan},
};

TEST(ClampToRangeTest, RaisesThenLowersAndPassesNan) {
    for (const ClampCase& c : kClampCases) {
        SCOPED_TRACE(number_text(c.value));
        EXPECT_EQ(number_text(clamp_to_range(c.value, 1.0, 179.0)), number_text(c.expected));
    }
}

TEST(DefaultPointLightTest, IsTheLightWithEveryValueAbsent) {
    const PointLight light = default_point_light();
    const PointLight absent =
        make_point_light(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt);
    EXPECT_EQ(vec_text(light.position), "(4, 0, 5)");
    EXPECT_EQ(light.intensity, 450.0);
    EXPECT_EQ(vec_text(light.color), "(1, 1, 1)");
    EXPECT_EQ(vec_text(absent.position), vec_text(light.position));
    EXPECT_EQ(absent.intensity, light.intensity);
    EXPECT_EQ(vec_text(absent.color), vec_text(light.color));
}

TEST(MakePlaneTest, NanNormalComponentSpreadsToAllComponents) {
    const Material material =
        make_material(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt, std::nullopt, kPlaneReflectivity);
    const SceneObject object = make_plane(std::nullopt, std::nullopt, std::nullopt, kNan,
                                          std::nullopt, std::nullopt, material);
    EXPECT_EQ(vec_text(std::get<Plane>(object).normal), "(nan, nan, nan)");
}

// A camera or sphere made without the builders is the one a block that sets nothing gives.
TEST(DefaultRecordsTest, CameraAndSphereMadeBlankAreTheFileDefaults) {
    const Camera built = make_camera(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                     std::nullopt, std::nullopt);
    const Camera blank;
    EXPECT_EQ(blank.width, built.width);
    EXPECT_EQ(blank.height, built.height);
    EXPECT_EQ(number_text(blank.field_of_view), number_text(built.field_of_view));
    EXPECT_EQ(blank.position, built.position);
    const SceneObject sphere =
        make_sphere(std::nullopt, std::nullopt, std::nullopt, std::nullopt, Material{});
    EXPECT_EQ(number_text(Sphere{}.radius), number_text(std::get<Sphere>(sphere).radius));
}

TEST(AssembleSceneTest, PutsSpheresBeforePlanesAndKeepsGivenLights) {
    const Material material =
        make_material(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                      std::nullopt, std::nullopt, kSphereReflectivity);
    const Camera camera = make_camera(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt);
    const Scene scene = assemble_scene(
        camera,
        {make_sphere(1.0, 0.0, 0.0, std::nullopt, material),
         make_sphere(2.0, 0.0, 0.0, std::nullopt, material)},
        {make_plane(3.0, 0.0, 0.0, std::nullopt, std::nullopt, std::nullopt, material)},
        {make_point_light(-1.0, 0.0, 0.0, std::nullopt, std::nullopt, std::nullopt,
                          std::nullopt)});
    EXPECT_EQ(testing::outline(scene),
              "camera 320x200 x=0; sphere x=1; sphere x=2; plane x=3; light x=-1");
}

}  // namespace
}  // namespace tavelorn
