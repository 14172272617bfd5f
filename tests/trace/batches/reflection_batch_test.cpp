// Camera batches whose reflected rays are traced a depth at a time, against the list
// scan's trace, bit for bit: random scenes of mirrors (planes only, spheres scanned, spheres
// in the hierarchy; one to seven lights; both lane widths), whose rays between them reach
// the depth limit and leave into the sky after every depth, and scenes with NaN and
// infinite planes, whose rays take the per-ray queries.

#include "trace/batches/reflection_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/same_bits.h"
#include "trace/batches/batch_path.h"
#include "trace/picture/camera.h"
#include "trace/picture/reference_trace.h"
#include "trace/random_scenes.h"
#include "trace/test_scenes.h"

namespace tavelorn {
namespace {

using testing::Rng;
using testing::same_bits;

Material random_mirror(Rng& rng) {
    return Material{.color = {rng.unit(), rng.unit(), rng.unit()},
                    .reflectivity = rng.chance(0.15) ? 0.0 : rng.between(0.2, 0.95),
                    .specular = rng.chance(0.3) ? 0.0 : rng.between(0.0, 2.0),
                    .shininess = rng.log_between(1.0, 512.0)};
}

// Spheres ahead of a camera at the origin, mostly mirrors, and now and then facing mirror
// walls on either side, a floor and a back wall: rays bounce between them to the depth
// limit or leave into the sky after any bounce.
Scene mirror_scene(Rng& rng, std::size_t spheres, std::size_t lights) {
    std::vector<SceneObject> objects;
    Scene scene;
    for (std::size_t i = 0; i < spheres; ++i) {
        objects.push_back(testing::sphere(add(Vec3{7.0, 0.0, 0.0}, rng.in_box(4.0)),
                                          rng.log_between(0.2, 1.5), random_mirror(rng)));
    }
    const double half_width = rng.between(2.0, 6.0);
    if (rng.chance(0.8)) {
        objects.push_back(
            testing::plane({0.0, half_width, 0.0}, {0.0, -1.0, 0.0}, random_mirror(rng)));
        objects.push_back(
            testing::plane({0.0, -half_width, 0.0}, {0.0, 1.0, 0.0}, random_mirror(rng)));
    }
    if (rng.chance(0.5)) {
        objects.push_back(
            testing::plane({0.0, 0.0, -2.0}, {0.0, 0.0, 1.0}, random_mirror(rng)));
    }
    if (rng.chance(0.3) || objects.empty()) {
        objects.push_back(
            testing::plane({14.0, 0.0, 0.0}, {-1.0, 0.0, 0.0}, random_mirror(rng)));
    }
    for (std::size_t i = 0; i < lights; ++i) {
        scene.lights.push_back(
            PointLight{.position = add(Vec3{5.0, 0.0, 2.0}, rng.in_box(5.0)),
                       .intensity = rng.chance(0.15) ? 0.0 : rng.log_between(1.0, 500.0),
                       .color = {rng.unit(), rng.unit(), rng.unit()}});
    }
    scene.camera = testing::camera(24, 16, rng.between(40.0, 110.0));
    scene.camera.position = {0.0, 0.0, rng.between(-0.5, 1.5)};
    return testing::scene_of(objects, std::move(scene.lights), scene.camera);
}

// How the list scan's recursion ends for ray: at which depth, and whether in the sky, on a
// hit that does not reflect, or on a reflecting hit at the depth limit.
struct PathEnd {
    int depth = 0;
    bool sky = false;
    bool at_limit = false;
};

PathEnd path_end(const Scene& scene, Ray ray) {
    for (int depth = 0;; ++depth) {
        const std::optional<HitRecord> hit = nearest_hit(scene, ray);
        if (!hit) return {depth, true, false};
        if (!shading::reflects(depth, hit->material)) {
            return {depth, false, depth == kMaxDepth && hit->material.reflectivity > 0.0};
        }
        ray = shading::reflected_ray(ray.direction, *hit, shading::offset_origin(*hit));
    }
}

// Renders scene with trace_batch, in batches of changing sizes (so that rays come in fours
// and with one to three left over at every depth), and compares every channel with the
// list scan's trace; adds the ends of the rays' paths to ends.
void expect_batches_match(const Scene& scene, LaneWidth lanes, const std::string& name,
                          std::set<std::pair<int, bool>>* ends = nullptr,
                          bool* limit_reached = nullptr) {
    const AcceleratedScene accelerated(scene, lanes);
    const ShadowMemo memo(accelerated);
    const BatchPath path = batch_path(memo);
    const Camera& cam = scene.camera;
    const CameraValues values = make_camera_values(cam);
    constexpr std::size_t kSizes[] = {kMaxBatchRays, 1, 6, 3, 13, 2, 5};
    std::size_t size_index = 0;
    int mismatches = 0;
    for (std::uint64_t y = 0; y < cam.height; ++y) {
        std::vector<Vec3> directions;
        for (std::uint64_t x = 0; x < cam.width; ++x) {
            directions.push_back(primary_ray(cam, values, x, y).direction);
        }
        for (std::size_t first = 0; first < directions.size();) {
            const std::size_t size = kSizes[size_index++ % std::size(kSizes)];
            const std::size_t count = std::min(size, directions.size() - first);
            double channels[3 * kMaxBatchRays];
            trace_batch(memo, path, cam.position, &directions[first], count, channels);
            for (std::size_t i = 0; i < count; ++i) {
                const Ray ray{cam.position, directions[first + i]};
                const Vec3 want = trace(scene, ray, 0);
                const Vec3 got{channels[3 * i], channels[3 * i + 1], channels[3 * i + 2]};
                if (!same_bits(got, want) && ++mismatches <= 5) {
                    ADD_FAILURE() << name << ", pixel (" << first + i << ", " << y << "): ("
                                  << got.x << ", " << got.y << ", " << got.z << ") vs ("
                                  << want.x << ", " << want.y << ", " << want.z << ")";
                }
                if (ends != nullptr) {
                    const PathEnd end = path_end(scene, ray);
                    ends->insert({end.depth, end.sky});
                    *limit_reached = *limit_reached || end.at_limit;
                }
            }
            first += count;
        }
    }
    EXPECT_EQ(mismatches, 0) << name;
}

std::vector<LaneWidth> lane_widths() {
    if (widest_lane_width() == LaneWidth::kFour) return {LaneWidth::kTwo, LaneWidth::kFour};
    return {LaneWidth::kTwo};
}

class ReflectionBatchTest : public ::testing::TestWithParam<LaneWidth> {};

INSTANTIATE_TEST_SUITE_P(Lanes, ReflectionBatchTest, ::testing::ValuesIn(lane_widths()),
                         [](const auto& info) {
                             return std::string(info.param == LaneWidth::kFour ? "four"
                                                                               : "two");
                         });

TEST_P(ReflectionBatchTest, RandomMirrorScenesMatchTheListScan) {
    // No spheres (planes alone), a few scanned, and enough for the hierarchy; one light
    // (set up for four hits at once), a few (four hits shaded together) and from six on
    // (each hit's shadow rays asked together).
    constexpr std::size_t kSpheres[] = {0, 3, 12, 60};
    std::set<std::pair<int, bool>> ends;
    bool limit_reached = false;
    for (std::uint64_t seed = 0; seed < 56; ++seed) {
        Rng rng(seed);
        const std::size_t spheres = kSpheres[seed % std::size(kSpheres)];
        const std::size_t lights = 1 + seed % 7;
        const Scene scene = mirror_scene(rng, spheres, lights);
        expect_batches_match(scene, GetParam(),
                             "seed " + std::to_string(seed) + ", " + std::to_string(spheres) +
                                 " spheres, " + std::to_string(lights) + " lights",
                             &ends, &limit_reached);
    }
    // The scenes hold rays that leave into the sky after every depth, and rays that are
    // still reflected at the depth limit.
    for (int depth = 0; depth <= kMaxDepth; ++depth) {
        EXPECT_TRUE(ends.contains({depth, true})) << "no ray into the sky at depth " << depth;
    }
    EXPECT_TRUE(limit_reached);
}

TEST_P(ReflectionBatchTest, FacingMirrorsStopAtTheDepthLimit) {
    const Material mirror{
        .color = {0.8, 0.8, 0.9}, .reflectivity = 0.9, .specular = 0.5, .shininess = 50.0};
    const Scene scene =
        testing::scene_of({testing::plane({0.0, 2.0, 0.0}, {0.0, -1.0, 0.0}, mirror),
                           testing::plane({0.0, -2.0, 0.0}, {0.0, 1.0, 0.0}, mirror),
                           testing::plane({12.0, 0.0, 0.0}, {-1.0, 0.0, 0.0}, mirror),
                           testing::plane({0.0, 0.0, -1.0}, {0.0, 0.0, 1.0}, mirror),
                           testing::plane({0.0, 0.0, 4.0}, {0.0, 0.0, -1.0}, mirror),
                           testing::plane({-3.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, mirror)},
                          {testing::white_light({6.0, 0.5, 3.0}, 80.0),
                           testing::white_light({2.0, -1.0, 1.0}, 20.0)},
                          testing::camera(21, 13, 90.0));
    std::set<std::pair<int, bool>> ends;
    bool limit_reached = false;
    expect_batches_match(scene, GetParam(), "a closed box of mirrors", &ends, &limit_reached);
    // Every ray is reflected three times and shaded at the limit.
    EXPECT_EQ(ends, (std::set<std::pair<int, bool>>{{kMaxDepth, false}}));
    EXPECT_TRUE(limit_reached);
}

TEST_P(ReflectionBatchTest, NonFiniteObjectsTakeThePerRayQueries) {
    for (std::uint64_t seed = 0; seed < 150; ++seed) {
        const Scene scene = testing::random_nan_scene(seed);
        const AcceleratedScene accelerated(scene, GetParam());
        ASSERT_FALSE(accelerated.uses_list_scan()) << "seed " << seed;
        // The objects with NaN or infinite numbers keep the queries of four rays from
        // their own origins out.
        const Ray ray{scene.camera.position, {1.0, 0.0, 0.0}};
        const Ray rays[4] = {ray, ray, ray, ray};
        std::optional<HitRecord> hits[4];
        EXPECT_FALSE(accelerated.nearest_hits(rays, hits)) << "seed " << seed;
        expect_batches_match(scene, GetParam(), "NaN scene, seed " + std::to_string(seed));
    }
}

}  // namespace
}  // namespace tavelorn
