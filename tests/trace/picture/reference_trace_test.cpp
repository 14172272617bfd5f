#include "trace/picture/reference_trace.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "trace/test_scenes.h"

namespace tavelorn {
namespace {

using testing::camera;
using testing::matte;
using testing::plane;
using testing::render;
using testing::Rgb;
using testing::scene_of;
using testing::sphere;
using testing::to_bytes;
using testing::white_light;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const PointLight kDefaultLight = white_light({4.0, 0.0, 5.0}, 450.0);

Material shiny() {
    Material m = matte();
    m.specular = 0.5;
    m.shininess = 10.0;
    return m;
}

Material half_mirror() {
    Material m = matte();
    m.reflectivity = 0.5;
    return m;
}

struct SceneCase {
    std::string name;
    testing::ListedScene listed;
    // Traces this one direction from the camera position instead of rendering the image.
    std::optional<Vec3> direction;
    std::vector<Rgb> expected;  // row by row

    friend void PrintTo(const SceneCase& c, std::ostream* os) { *os << c.name; }
};

// Unless a case says otherwise: a 1x1 image whose only ray runs along +x from the
// origin, and matte grey spheres.
const SceneCase kSceneCases[] = {
    {"sky_ahead", {{}, {kDefaultLight}, camera(1, 1)}, {}, {{111, 142, 183}}},
    {"sky_straight_up", {{}, {kDefaultLight}, camera(1, 1)}, Vec3{0, 0, 1}, {{149, 189, 242}}},
    {"sky_straight_down", {{}, {kDefaultLight}, camera(1, 1)}, Vec3{0, 0, -1}, {{51, 67, 92}}},
    {"lit_sphere",
     {{sphere({5, 0, 0}, 1)}, {white_light({0, 0, 0}, 16)}, camera(1, 1)},
     {},
     {{119, 119, 120}}},
    {"specular_highlight",
     {{sphere({5, 0, 0}, 1, shiny())}, {white_light({0, 0, 0}, 16)}, camera(1, 1)},
     {},
     {{216, 216, 217}}},
    {"half_mirror_sees_sky",
     {{sphere({5, 0, 0}, 1, half_mirror())}, {white_light({0, 0, 0}, 16)}, camera(1, 1)},
     {},
     {{115, 131, 155}}},
    {"light_beside_hit_point_leaves_ambient",
     {{sphere({5, 0, 0}, 1)}, {white_light({4, 0, 3}, 1000)}, camera(1, 1)},
     {},
     {{34, 34, 38}}},
    {"light_above",
     {{sphere({5, 0, 0}, 1)}, {white_light({0, 0, 4}, 32)}, camera(1, 1)},
     {},
     {{102, 102, 103}}},
    {"blocked_light_leaves_ambient",
     {{sphere({5, 0, 0}, 1), sphere({2, 0, 2}, 0.5)},
      {white_light({0, 0, 4}, 32)},
      camera(1, 1)},
     {},
     {{34, 34, 38}}},
    // A speck 0.00025 from the hit point toward the light, clear of the camera ray: a
    // shadow ray from the hit point itself would meet it, one from the offset origin
    // passes behind it.
    {"shadow_ray_starts_off_the_surface",
     {{sphere({5, 0, 0}, 1), sphere({4 - 0.000176776695, 0, 0.000176776695}, 0.0001)},
      {white_light({0, 0, 4}, 32)},
      camera(1, 1)},
     {},
     {{102, 102, 103}}},
    {"light_closer_than_one_unit",
     {{sphere({5, 0, 0}, 1)}, {white_light({3.5, 0, 0}, 1)}, camera(1, 1)},
     {},
     {{88, 88, 89}}},
    {"light_at_hit_point_adds_nothing",
     {{sphere({5, 0, 0}, 1)}, {white_light({4, 0, 0}, 16)}, camera(1, 1)},
     {},
     {{34, 34, 38}}},
    // The reflected ray would meet a plane whose NaN colour poisons any mix it enters.
    {"reflectivity_zero_spawns_no_reflected_ray",
     {{sphere({5, 0, 0}, 1), plane({-3, 0, 0}, {1, 0, 0}, matte({kNaN, kNaN, kNaN}))},
      {white_light({0, 0, 0}, 16)},
      camera(1, 1)},
     {},
     {{119, 119, 120}}},
    // A matte plane: with a plane's usual reflectivity of 0.12 the bottom row differs.
    {"plane_below_sky_above_2x2",
     {{plane({0, 0, -1}, {0, 0, 1}, matte({0.5, 0.5, 0.5}))},
      {white_light({0, 0, 4}, 32)},
      camera(2, 2)},
     {},
     {{121, 155, 199}, {121, 155, 199}, {151, 151, 154}, {151, 151, 154}}},
};

class SceneBytes : public ::testing::TestWithParam<SceneCase> {};

TEST_P(SceneBytes, MatchExpectedBytes) {
    const SceneCase& c = GetParam();
    const Scene scene = c.listed.scene();
    if (c.direction) {
        const Ray ray{scene.camera.position, *c.direction};
        EXPECT_EQ(std::vector<Rgb>{to_bytes(trace(scene, ray, 0))}, c.expected);
    } else {
        EXPECT_EQ(render(scene), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, SceneBytes, ::testing::ValuesIn(kSceneCases),
                         [](const auto& info) { return info.param.name; });

TEST(Trace, SkyAheadIsTheGradientMidpoint) {
    const Scene scene{{}, {}, {kDefaultLight}, camera(1, 1)};
    const Vec3 sky = trace(scene, Ray{{0, 0, 0}, {1, 0, 0}}, 0);
    EXPECT_DOUBLE_EQ(sky.x, 0.19);
    EXPECT_DOUBLE_EQ(sky.y, 0.31);
    EXPECT_DOUBLE_EQ(sky.z, 0.515);
}

TEST(Trace, LitSphereLocalColour) {
    const Scene scene =
        scene_of({sphere({5, 0, 0}, 1)}, {white_light({0, 0, 0}, 16)}, camera(1, 1));
    const Vec3 colour = trace(scene, Ray{{0, 0, 0}, {1, 0, 0}}, 0);
    EXPECT_DOUBLE_EQ(colour.x, 0.218);
    EXPECT_DOUBLE_EQ(colour.y, 0.218);
    EXPECT_DOUBLE_EQ(colour.z, 0.222);
}

// Two facing mirrors, light A at x = 2 and dark B at x = -2, with a light between them
// on the axis. A camera ray along +x bounces A, B, A, B: the fourth hit (depth 3) must
// contribute its local colour only.
class FacingMirrors : public ::testing::Test {
  protected:
    static constexpr double kReflectivity = 0.5;

    static Scene mirrors(double reflectivity) {
        Material bright = matte({0.9, 0.8, 0.7});
        Material dark = matte({0.1, 0.2, 0.3});
        bright.reflectivity = reflectivity;
        dark.reflectivity = reflectivity;
        return scene_of(
            {plane({2, 0, 0}, {1, 0, 0}, bright), plane({-2, 0, 0}, {1, 0, 0}, dark)},
            {white_light({0, 0, 0}, 2)}, camera(1, 1));
    }

    static double mix(double child, double local) {
        return kReflectivity * child + (1.0 - kReflectivity) * local;
    }

    const Ray toward_bright{{0, 0, 0}, {1, 0, 0}};
    const Ray toward_dark{{0, 0, 0}, {-1, 0, 0}};
};

TEST_F(FacingMirrors, ReflectionStopsAtDepthThree) {
    const Scene matte_scene = mirrors(0.0);
    const Vec3 bright = trace(matte_scene, toward_bright, 0);
    const Vec3 dark = trace(matte_scene, toward_dark, 0);
    ASSERT_NE(bright, dark);

    const Scene mirror_scene = mirrors(kReflectivity);
    const Vec3 got = trace(mirror_scene, toward_bright, 0);
    const auto expected = [&](double a, double b) {
        const double depth3 = b;  // local only
        const double depth2 = mix(depth3, a);
        const double depth1 = mix(depth2, b);
        return mix(depth1, a);
    };
    // The bounced hit points differ from the direct ones in the last bits only; stopping
    // one bounce early or late moves the colour by about 0.1.
    EXPECT_NEAR(got.x, expected(bright.x, dark.x), 1e-12);
    EXPECT_NEAR(got.y, expected(bright.y, dark.y), 1e-12);
    EXPECT_NEAR(got.z, expected(bright.z, dark.z), 1e-12);
}

TEST_F(FacingMirrors, RayOfMaxDepthIsShadedLocally) {
    const Vec3 local = trace(mirrors(0.0), toward_bright, 0);
    EXPECT_EQ(trace(mirrors(kReflectivity), toward_bright, kMaxDepth), local);
}

struct ChannelCase {
    const char* name;
    double channel;
    std::uint8_t expected;
};

const ChannelCase kChannelCases[] = {
    {"quarter_rounds_half_up", 0.25, 128},  // sqrt 0.5 * 255 = 127.5
    {"one", 1.0, 255},
    {"zero", 0.0, 0},
    {"negative_zero", -0.0, 0},
    {"negative", -0.3, 0},
    {"above_one", 7.0, 255},
    {"infinity", std::numeric_limits<double>::infinity(), 255},
    {"minus_infinity", -std::numeric_limits<double>::infinity(), 0},
    {"nan", kNaN, 0},
    {"negative_nan", -kNaN, 0},
    {"sky_red_ahead", 0.19, 111},
};

TEST(ChannelToByte, EncodesTable) {
    for (const ChannelCase& c : kChannelCases) {
        EXPECT_EQ(int{channel_to_byte(c.channel)}, int{c.expected}) << c.name;
    }
}

// The shortcut against the plain formula, bit for bit, around every edge it takes.
struct HighlightCase {
    double sd;
    double shininess;
    double specular;
};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();
const double kAboveOne = std::nextafter(1.0, 2.0);

const HighlightCase kHighlightCases[] = {
    // Zero specular factors with bases in and out of [0, 1].
    {0.0, 100.0, 0.0},
    {0.0, 100.0, -0.0},
    {0.5, 100.0, 0.0},
    {0.5, 100.0, -0.0},
    {1.0, 512.0, -0.0},
    {kAboveOne, 512.0, 0.0},
    {kAboveOne, 1e300, 0.0},
    {kAboveOne, 1e300, -0.0},
    {2.0, 3.0, -0.0},
    {0.5, kInf, -0.0},
    {1.0, kInf, 0.0},
    {kInf, 2.0, 0.0},
    // Zero and negative exponents: pow(0, 0) is 1, pow(0, y < 0) is infinite.
    {0.0, 0.0, 0.0},
    {0.0, 0.0, 0.8},
    {0.0, -1.0, 0.0},
    {0.0, -1.0, 0.8},
    {0.0, -3.0, -0.0},
    {0.5, -1.0, 0.0},
    {0.5, -2000.0, 0.0},
    {kTiny, -1.0, 0.0},
    {0.0, 0.5, 0.8},
    // A zero base with positive exponents, odd integers included.
    {0.0, 1.0, 0.8},
    {0.0, 3.0, -0.8},
    {0.0, 100.0, kInf},
    {0.0, kInf, 0.8},
    {0.0, kTiny, 0.8},
    {0.0, 100.0, kNaN},
    // -0 gives pow(-0, odd) = -0, which the shortcut must not turn into +0.
    {-0.0, 1.0, 0.8},
    {-0.0, 3.0, 0.0},
    {-0.0, 3.0, -0.0},
    {-0.0, 2.0, 0.0},
    {-0.0, -1.0, 0.0},
    // NaN in every place, and ordinary values that take pow.
    {kNaN, 10.0, 0.0},
    {0.5, kNaN, 0.0},
    {0.0, kNaN, 0.0},
    {0.5, 10.0, kNaN},
    {0.5, 10.0, 0.8},
    {kTiny, 2.0, 0.8},
    {kAboveOne, 1e300, 0.8},
    {0.999, 512.0, 1.2},
    {-0.5, 3.0, 0.0},
};

TEST(Highlight, SameBitsAsPowTimesSpecular) {
    for (const HighlightCase& c : kHighlightCases) {
        const double plain = std::pow(c.sd, c.shininess) * c.specular;
        const double fast = shading::highlight(c.sd, c.shininess, c.specular);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(fast), std::bit_cast<std::uint64_t>(plain))
            << "sd " << c.sd << " (sign " << std::signbit(c.sd) << "), shininess "
            << c.shininess << ", specular " << c.specular << " (sign "
            << std::signbit(c.specular) << "): " << fast << " vs " << plain;
    }
}

// The longest view direction the predicate admits, head-on to its own mirror image.
const double kLongestView = std::sqrt(shading::kMaxViewLengthSq);

TEST(HighlightIsSpecular, HoldsOnlyWherePowTimesSpecularIsSpecular) {
    struct Case {
        const char* name;
        double specular;
        double shininess;
        Vec3 view;
        bool expected;
    };
    const Vec3 unit{1.0, 0.0, 0.0};
    const Vec3 longest{kLongestView, 0.0, 0.0};
    const Vec3 too_long{std::sqrt(1.0 + 0x1p-44), 0.0, 0.0};
    const Case kCases[] = {
        {"zero", 0.0, 100.0, unit, true},
        {"negative zero", -0.0, 100.0, unit, true},
        {"zero shininess: pow is 1", 0.0, 0.0, unit, true},
        {"largest shininess, longest view", -0.0, 512.0, longest, true},
        {"tiny specular", 0x1p-1074, 100.0, unit, false},
        {"NaN specular", kNaN, 100.0, unit, false},
        {"shininess above the bound", 0.0, 513.0, unit, false},
        {"negative shininess", 0.0, -1.0, unit, false},
        {"NaN shininess", 0.0, kNaN, unit, false},
        {"view too long", 0.0, 100.0, too_long, false},
        {"NaN view", 0.0, 100.0, {kNaN, 0.0, 0.0}, false},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(shading::highlight_is_specular(c.specular, c.shininess, c.view), c.expected)
            << c.name;
    }
}

// Where the predicate holds, the plain formula gives specular for every light direction
// and normal, the mirror direction pointing straight back along the view included.
TEST(HighlightIsSpecular, PlainFormulaAgreesAtTheBounds) {
    const Vec3 views[] = {
        {-kLongestView, 0.0, 0.0}, {0.0, 0.0, -kLongestView}, normalize(Vec3{-1.0, 2.0, -3.0})};
    const Vec3 normals[] = {{1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, normalize(Vec3{1.0, 1.0, 1.0})};
    for (const double specular : {0.0, -0.0}) {
        for (const double shininess : {0.0, 1.0, 3.0, 511.9, 512.0}) {
            for (const Vec3 view : views) {
                ASSERT_TRUE(shading::highlight_is_specular(specular, shininess, view));
                for (const Vec3 n : normals) {
                    // Light along the normal mirrors onto -view exactly when view is -n.
                    for (const Vec3 ld : {n, negate(view), reflect(negate(view), n), Vec3{}}) {
                        const Vec3 mirrored = normalize(reflect(negate(ld), n));
                        double sd = dot(mirrored, negate(view));
                        if (!(sd > 0.0)) sd = 0.0;
                        const double plain = std::pow(sd, shininess) * specular;
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(plain),
                                  std::bit_cast<std::uint64_t>(specular))
                            << "sd " << sd << " shininess " << shininess;
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace tavelorn
