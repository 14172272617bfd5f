/*
 * Tests the coarse probe that traces a grid of a scene's pixels ahead of rendering. The grid's
 * size is checked against a table, then the probe's colours and light statistics against the plain
 * reference trace. Scenes are written as text, and the order of their objects gives the indices
 * the probe reports.
 */
#include "render/scene_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "oracle/scene_from_text.h"
#include "trace/picture/camera.h"
#include "trace/picture/reference_trace.h"

namespace tavelorn {
namespace {

Scene read(std::string_view text) { return scene_from_text(text); }

TEST(ProbeGrid, KeepsTheFramesAspectAndNeverExceedsItsPixels) {
    struct Case {
        std::uint64_t width, height, columns, rows;
    };
    // No grid here has more than 2304 cells: 64 * 36 and 48 * 48 reach that number, and 60 * 38 =
    // 2280 stays just below it. Frames with fewer pixels, such as 3 x 2, are probed pixel by
    // pixel.
    const Case cases[] = {
        {640, 360, 64, 36}, {16384, 16384, 48, 48}, {320, 200, 60, 38},
        {3, 2, 3, 2},       {1, 1, 1, 1},           {100000, 1, 2304, 1},
    };
    for (const Case& c : cases) {
        Camera camera;
        camera.width = c.width;
        camera.height = c.height;
        const ProbeGrid grid = probe_grid(camera);
        EXPECT_EQ(grid.columns, c.columns) << c.width << " x " << c.height;
        EXPECT_EQ(grid.rows, c.rows) << c.width << " x " << c.height;
    }
}

// The probe traces the renderer's pixels: each colour is the list scan's for that pixel,
// and each light's levels are what that light alone adds, by the same trace.
TEST(SceneProbe, TracesThePixelsAsTheRendererDoes) {
    const Scene scene = read(
        "camera = { width = 96 height = 54 x = -6 z = 1 }\n"
        "sphere = { x = 2 z = 1 } sphere = { x = 4 y = -3 z = 1 radius = 2 }\n"
        "plane = { z = 0 }\n"
        "point = { x = -2 y = 2 z = 6 intensity = 450 }\n"
        "point = { x = 3 z = -4 intensity = 450 }\n"
        "point = { x = -2 z = 5 intensity = 0.5 }\n");
    const AcceleratedScene accelerated(scene);
    const SceneProbe probe = probe_scene(accelerated, probe_grid(scene.camera));
    const CameraValues values = make_camera_values(scene.camera);
    ASSERT_EQ(probe.rays.size(), probe.grid.columns * probe.grid.rows);
    ASSERT_EQ(probe.lights.size(), 3u);

    // The scene without lights is the baseline; whatever it shows is subtracted below, so that
    // only a light's own share remains.
    Scene dark = scene;
    dark.lights.clear();
    std::vector<int> levels(scene.lights.size(), 0);
    for (const ProbeRay& ray : probe.rays) {
        const Ray camera_ray = primary_ray(scene.camera, values, ray.x, ray.y);
        const Vec3 expected = trace(scene, camera_ray, 0);
        // Compared exactly and without a tolerance, so the accelerated scene must do the same
        // arithmetic as the list scan, down to the last bit.
        EXPECT_EQ(ray.colour.x, expected.x);
        EXPECT_EQ(ray.colour.y, expected.y);
        EXPECT_EQ(ray.colour.z, expected.z);
        const Vec3 unlit = trace(dark, camera_ray, 0);
        for (std::size_t l = 0; l < scene.lights.size(); ++l) {
            // Each light is put alone into the dark scene, so the contributions of the others
            // cannot hide or saturate its own.
            Scene one = dark;
            one.lights = {scene.lights[l]};
            const Vec3 lit = trace(one, camera_ray, 0);
            for (const auto& [a, b] : {std::pair(lit.x, unlit.x), std::pair(lit.y, unlit.y),
                                       std::pair(lit.z, unlit.z)}) {
                // Keeps the largest gain in byte levels over all probed rays and the three
                // channels. A channel going from 40 unlit to 55 lit counts as 15.
                levels[l] = std::max(levels[l], channel_to_byte(a) - channel_to_byte(b));
            }
        }
    }
    for (std::size_t l = 0; l < scene.lights.size(); ++l) {
        EXPECT_EQ(probe.lights[l].most_levels, levels[l]) << "light " << l;
    }
    // The light under the floor reaches nothing on the floor's side; the others do.
    EXPECT_GT(probe.lights[0].lit_side, 0u);
    // This light is at z = -4, below the plane at z = 0.
    EXPECT_EQ(probe.lights[1].lit_side, 0u);
    // The two counts are added because either may catch a ray that this light fails to reach.
    EXPECT_GT(probe.lights[1].blocked + probe.lights[1].far_side, 0u);
    EXPECT_EQ(probe.lights[1].blocker, 2u);  // the plane, after both spheres
    EXPECT_GT(probe.count(ProbeSeen::kSphere), 0u);
    EXPECT_GT(probe.count(ProbeSeen::kPlane), 0u);
    EXPECT_GT(probe.count(ProbeSeen::kSky), 0u);
    for (const ProbeRay& ray : probe.rays) {
        // Spheres take indices 0 and 1, so each ray that sees the plane must name object 2.
        if (ray.seen == ProbeSeen::kPlane) {
            EXPECT_EQ(ray.object, 2u);
        }
    }
}

TEST(SceneProbe, LeavesOutTheLightsOfASceneWithMany) {
    std::string text = "sphere = { x = 5 }\n";
    // The loop includes the limit itself, so the scene has one light more than the probe accepts.
    // The light statistics are then left empty, while the rays are still traced.
    for (std::size_t l = 0; l <= kMaxProbedLights; ++l) text += "point = { intensity = 10 }\n";
    const Scene scene = read(text);
    const AcceleratedScene accelerated(scene);
    const SceneProbe probe = probe_scene(accelerated, probe_grid(scene.camera));
    EXPECT_TRUE(probe.lights.empty());
    EXPECT_GT(probe.count(ProbeSeen::kSphere), 0u);
}

}  // namespace
}  // namespace tavelorn
