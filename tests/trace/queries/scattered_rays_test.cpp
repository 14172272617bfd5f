// Nearest hits and shadow decisions of four rays from origins of their own, through the
// accelerated scene, against the list scan ray by ray, bit for bit, on random scenes small
// enough for their spheres to be scanned; and the scenes and rays they leave to the other
// queries.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "trace/accelerated_scene.h"
#include "trace/lanes/lane_support.h"
#include "trace/picture/intersect.h"
#include "trace/random_scenes.h"
#include "trace/same_hit.h"
#include "trace/test_scenes.h"

namespace tavelorn {
namespace {

using testing::Rng;
using testing::SceneKind;

TEST(ScatteredRays, NearestHitsAndShadowsMatchTheListScan) {
    if (!four_lane_supported()) GTEST_SKIP() << "no four-lane code on this processor";
    // Kinds whose objects are all finite; up to 16 spheres are scanned.
    constexpr SceneKind kKinds[] = {
        SceneKind::kLattice, SceneKind::kDuplicates, SceneKind::kNested, SceneKind::kScattered,
        SceneKind::kFlat,    SceneKind::kClustered,  SceneKind::kHuge};
    constexpr std::size_t kSpheres[] = {1, 4, 9, 16};
    std::uint64_t groups = 0;
    int mismatches = 0;
    for (std::uint64_t seed = 0; seed < 140; ++seed) {
        const SceneKind kind = kKinds[seed % std::size(kKinds)];
        const Scene scene = testing::random_scene(kind, seed, kSpheres[seed / 7 % 4]);
        const AcceleratedScene fast(scene, LaneWidth::kFour);
        const auto fail = [&](const std::string& what, const Ray& ray) {
            if (++mismatches <= 10) {
                ADD_FAILURE() << what << ": " << testing::scene_kind_name(kind) << " seed "
                              << seed << ", " << testing::ray_source(ray);
            }
        };
        Rng rng(seed ^ 0x5ca7);
        for (int group = 0; group < 200; ++group) {
            Ray rays[4];
            for (Ray& ray : rays) ray = testing::random_ray(scene, rng);
            std::optional<HitRecord> hits[4];
            if (!fast.nearest_hits(rays, hits)) continue;
            ++groups;
            double limits[4];
            int asked = 0;
            int want_blocked = 0;
            for (int i = 0; i < 4; ++i) {
                if (!testing::same_hit(hits[i], nearest_hit(scene, rays[i]))) {
                    fail("nearest hit", rays[i]);
                }
                // Limits at the nearest distance and just past it, where the answer flips.
                const std::optional<double> t = nearest_hit_distance(scene, rays[i]);
                const double at = t.value_or(rng.between(0.0, 10.0));
                limits[i] = rng.chance(0.5)
                                ? at
                                : std::nextafter(at, std::numeric_limits<double>::infinity());
                if (rng.chance(0.8)) asked |= 1 << i;
                if ((asked >> i & 1) != 0 && t && *t < limits[i]) want_blocked |= 1 << i;
            }
            int blocked = -1;
            if (!fast.blocked_scattered(rays, limits, asked, blocked)) {
                fail("shadow query refused where the nearest hits were answered", rays[0]);
            } else if (blocked != want_blocked) {
                fail("shadow decisions " + std::to_string(blocked) + " instead of " +
                         std::to_string(want_blocked),
                     rays[0]);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    // Most groups lie in range; the others go to the per-ray queries.
    EXPECT_GT(groups, 10'000u);
}

TEST(ScatteredRays, LeavesOtherScenesAndRaysToThePerRayQueries) {
    if (!four_lane_supported()) GTEST_SKIP() << "no four-lane code on this processor";
    const Ray ahead{{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}};
    const Scene few =
        testing::scene_of({testing::sphere({5.0, 0.0, 0.0}, 1.0)},
                          {testing::white_light({0.0, 0.0, 3.0}, 10.0)}, testing::camera(4, 4));
    Scene many = testing::random_scene(SceneKind::kScattered, 7, 400);
    Scene odd = few;
    odd.planes.push_back(
        std::get<Plane>(testing::plane({0.0, 0.0, -1.0}, {0.0, std::nan(""), 1.0})));
    ASSERT_FALSE(AcceleratedScene(many, LaneWidth::kFour).scans_spheres());
    // answered: with all four rays asked; answered_unasked: with the last one not asked, so
    // that a ray out of range is left out.
    const struct {
        const char* name;
        const Scene* scene;
        LaneWidth lanes;
        Ray last_ray;
        bool answered;
        bool answered_unasked;
    } kCases[] = {
        {"scanned spheres", &few, LaneWidth::kFour, ahead, true, true},
        {"two lanes", &few, LaneWidth::kTwo, ahead, false, false},
        {"a hierarchy", &many, LaneWidth::kFour, ahead, false, false},
        {"a NaN plane", &odd, LaneWidth::kFour, ahead, false, false},
        {"an origin beyond range",
         &few,
         LaneWidth::kFour,
         {{1e61, 0.0, 0.0}, {1.0, 0.0, 0.0}},
         false,
         true},
        {"a direction longer than unit length",
         &few,
         LaneWidth::kFour,
         {{0.0, 0.0, 0.0}, {1.5, 0.0, 0.0}},
         false,
         true},
        {"an infinite direction",
         &few,
         LaneWidth::kFour,
         {{0.0, 0.0, 0.0}, {std::numeric_limits<double>::infinity(), 0.0, 0.0}},
         false,
         true},
    };
    for (const auto& c : kCases) {
        const AcceleratedScene fast(*c.scene, c.lanes);
        const Ray rays[4] = {ahead, ahead, ahead, c.last_ray};
        std::optional<HitRecord> hits[4];
        EXPECT_EQ(fast.nearest_hits(rays, hits), c.answered) << c.name;
        const double limits[4] = {1.0, 1.0, 1.0, 1.0};
        int blocked = 0;
        EXPECT_EQ(fast.blocked_scattered(rays, limits, 0b1111, blocked), c.answered) << c.name;
        EXPECT_EQ(fast.blocked_scattered(rays, limits, 0b0111, blocked), c.answered_unasked)
            << c.name;
    }
}

}  // namespace
}  // namespace tavelorn
