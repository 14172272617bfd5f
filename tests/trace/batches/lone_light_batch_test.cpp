// Camera rays of a one-light scene traced a batch at a time, the light set up for four
// hits at once: against the list scan's trace, bit for bit, ray by ray.

#include "trace/batches/lone_light_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/same_bits.h"
#include "trace/lanes/lane_support.h"
#include "trace/test_scenes.h"

namespace tavelorn {
namespace {

using testing::camera;
using testing::plane;
using testing::scene_of;
using testing::sphere;
using testing::white_light;

Material glossy(Vec3 color, double reflectivity, double specular, double shininess) {
    return Material{.color = color,
                    .reflectivity = reflectivity,
                    .specular = specular,
                    .shininess = shininess};
}

struct Case {
    std::string name;
    testing::ListedScene listed;
};

// A field of small spheres, enough for the hierarchy rather than a scan.
std::vector<SceneObject> sphere_field() {
    std::vector<SceneObject> objects;
    for (int i = 0; i < 40; ++i) {
        const double k = i;
        const Vec3 centre{4.0 + 0.37 * k, -3.0 + 0.61 * (i % 10), -1.0 + 0.29 * (i % 7)};
        objects.push_back(sphere(centre, 0.2 + 0.01 * (i % 5),
                                 glossy({0.3, 0.5, 0.7}, i % 3 == 0 ? 0.5 : 0.0, 0.8, 40.0)));
    }
    objects.push_back(
        plane({0.0, 0.0, -1.5}, {0.0, 0.0, 1.0}, glossy({0.6, 0.6, 0.6}, 0.3, 0.5, 60.0)));
    return objects;
}

std::vector<Case> cases() {
    const Material mirror = glossy({0.9, 0.4, 0.3}, 0.6, 1.2, 200.0);
    const Material shiny = glossy({0.2, 0.7, 0.3}, 0.0, 0.8, 60.0);
    const Material floor = glossy({0.5, 0.5, 0.5}, 0.2, 0.3, 20.0);
    return {
        {"reflective spheres on a floor",
         {{sphere({6.0, 0.0, 0.0}, 1.5, mirror), sphere({4.0, 1.8, -0.5}, 0.6, shiny),
           plane({0.0, 0.0, -1.0}, {0.0, 0.0, 1.0}, floor)},
          {white_light({1.0, 2.0, 5.0}, 60.0)},
          camera(23, 17)}},
        // Closer than one unit to the surfaces: the distance floor and a short direction.
        {"light next to a sphere",
         {{sphere({5.0, 0.0, 0.0}, 1.0, shiny),
           plane({0.0, 0.0, -1.0}, {0.0, 0.0, 1.0}, floor)},
          {white_light({3.6, 0.2, 0.3}, 1.0)},
          camera(19, 13)}},
        // Behind every surface the camera sees: no Lambert term, shadow queries skipped.
        {"light behind the surfaces",
         {{sphere({5.0, 0.0, 0.0}, 1.0, shiny),
           plane({9.0, 0.0, 0.0}, {-1.0, 0.0, 0.0}, floor)},
          {white_light({12.0, 0.0, 0.0}, 50.0)},
          camera(17, 11)}},
        // No highlight anywhere: the matte shortcut of the shader.
        {"matte surfaces",
         {{sphere({5.0, 0.5, 0.0}, 1.0, testing::matte()),
           plane({0.0, 0.0, -1.0}, {0.0, 0.0, 1.0}, testing::matte({0.4, 0.4, 0.4}))},
          {white_light({0.0, 0.0, 4.0}, 32.0)},
          camera(21, 15)}},
        // A dark light drops out of the shading lights; the lit one, second in the file,
        // is the lone light.
        {"a dark light before the lit one",
         {{sphere({6.0, 0.0, 0.0}, 1.5, mirror),
           plane({0.0, 0.0, -1.0}, {0.0, 0.0, 1.0}, floor)},
          {white_light({0.0, -3.0, 3.0}, 0.0), white_light({2.0, 3.0, 4.0}, 40.0)},
          camera(23, 17)}},
        {"a field through the hierarchy",
         {sphere_field(), {white_light({2.0, -1.0, 6.0}, 80.0)}, camera(31, 21, 70.0)}},
    };
}

using testing::same_bits;

TEST(LoneLightBatch, GivesTheListScansColoursBitForBit) {
    if (!four_lane_supported()) GTEST_SKIP() << "no four-lane code on this processor";
    for (const Case& c : cases()) {
        const Scene scene = c.listed.scene();
        const AcceleratedScene accelerated(scene);
        const ShadowMemo memo(accelerated);
        ASSERT_TRUE(serves_lone_light_batches(memo)) << c.name;
        const Camera& cam = scene.camera;
        const CameraValues values = make_camera_values(cam);
        for (std::uint64_t y = 0; y < cam.height; ++y) {
            std::vector<Vec3> directions;
            for (std::uint64_t x = 0; x < cam.width; ++x) {
                directions.push_back(primary_ray(cam, values, x, y).direction);
            }
            // Batches of every size from one ray to the whole row, so that the hits come
            // in fours and with one to three left over.
            for (std::size_t size = 1; size <= directions.size(); size += 3) {
                for (std::size_t first = 0; first < directions.size(); first += size) {
                    const std::size_t count = std::min(size, directions.size() - first);
                    std::vector<double> channels(3 * count);
                    trace_lone_light_batch(memo, cam.position, &directions[first], count,
                                           channels.data());
                    for (std::size_t i = 0; i < count; ++i) {
                        const Vec3 expected =
                            trace(scene, Ray{cam.position, directions[first + i]}, 0);
                        const double want[3] = {expected.x, expected.y, expected.z};
                        for (int ch = 0; ch < 3; ++ch) {
                            EXPECT_TRUE(same_bits(channels[3 * i + ch], want[ch]))
                                << c.name << ", pixel (" << first + i << ", " << y
                                << "), channel " << ch << ": " << channels[3 * i + ch] << " vs "
                                << want[ch];
                        }
                    }
                }
            }
        }
    }
}

TEST(LoneLightBatch, ServesOnlyScenesOfOneShadingLight) {
    if (!four_lane_supported()) GTEST_SKIP() << "no four-lane code on this processor";
    const std::vector<SceneObject> objects = {sphere({5.0, 0.0, 0.0}, 1.0)};
    const struct {
        const char* name;
        std::vector<PointLight> lights;
        LaneWidth lanes;
        bool served;
    } kCases[] = {
        {"one light", {white_light({0.0, 0.0, 3.0}, 10.0)}, LaneWidth::kFour, true},
        {"two lights",
         {white_light({0.0, 0.0, 3.0}, 10.0), white_light({0.0, 2.0, 3.0}, 10.0)},
         LaneWidth::kFour,
         false},
        {"two lanes", {white_light({0.0, 0.0, 3.0}, 10.0)}, LaneWidth::kTwo, false},
        // Not finite: the list scan answers every query.
        {"infinite intensity",
         {white_light({0.0, 0.0, 3.0}, std::numeric_limits<double>::infinity())},
         LaneWidth::kFour,
         false},
    };
    for (const auto& c : kCases) {
        const Scene scene = scene_of(objects, c.lights, camera(4, 4));
        const AcceleratedScene accelerated(scene, c.lanes);
        const ShadowMemo memo(accelerated);
        EXPECT_EQ(serves_lone_light_batches(memo), c.served) << c.name;
    }
}

}  // namespace
}  // namespace tavelorn
