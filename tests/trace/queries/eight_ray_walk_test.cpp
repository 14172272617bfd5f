// Eight camera rays walked together with single-precision boxes, against the list scan:
// each ray must get the list scan's nearest hit bit for bit, from cameras placed inside
// spheres, on box faces and far away, along rims, axes and signed zeros.

#include "trace/queries/eight_ray_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/same_bits.h"
#include "trace/accelerated_scene.h"
#include "trace/batches/camera_batch.h"
#include "trace/picture/reference_trace.h"
#include "trace/queries/camera_rows.h"
#include "trace/random_scenes.h"
#include "trace/test_scenes.h"

namespace tavelorn {
namespace {

using testing::matte;
using testing::Rng;
using testing::same_bits;
using testing::SceneKind;
using testing::sphere;

bool same_hit(const std::optional<HitRecord>& a, const std::optional<HitRecord>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a ||
           (same_bits(a->distance, b->distance) && same_bits(a->point, b->point) &&
            same_bits(a->normal, b->normal) && same_bits(a->material.color, b->material.color));
}

// Asks for the eight hits from the scene's camera and checks each against the list scan;
// returns how many rays differ.
int mismatches(const Scene& scene, const AcceleratedScene& fast, const Vec3 directions[8],
               const std::string& what) {
    const Vec3 origin = scene.camera.position;
    bool fit = true;
    for (int i = 0; i < 8; ++i) {
        fit = fit && AcceleratedScene::fits_fast_queries(Ray{origin, directions[i]});
    }
    std::optional<HitRecord> hits[8];
    EXPECT_EQ(fast.nearest_eight_hits(origin, directions, hits), fit) << what;
    if (!fit) return 0;
    int count = 0;
    for (int i = 0; i < 8; ++i) {
        const Ray ray{origin, directions[i]};
        if (!same_hit(hits[i], nearest_hit(scene, ray))) {
            if (++count <= 3) {
                ADD_FAILURE() << what << ", ray " << i << ": " << testing::ray_source(ray);
            }
        }
    }
    return count;
}

// A direction from origin that passes sphere s just inside or outside its rim, where the
// sphere test's rounding is largest.
Vec3 rim_direction(Vec3 origin, const Sphere& s, Rng& rng) {
    const Vec3 to_centre = sub(s.center, origin);
    Vec3 side = rng.direction();
    const Vec3 axis = normalize(to_centre);
    side = normalize(sub(side, scale(axis, dot(side, axis))));
    // Just inside or outside the rim, or up to 30 radii off, where the test still reports
    // hits on small spheres far away.
    const double off =
        rng.chance(0.5) ? 1.0 + rng.between(-1e-6, 1e-6) : rng.log_between(1.0, 30.0);
    const double r = std::abs(s.radius) * off;
    return normalize(add(to_centre, scale(side, r)));
}

// Eight directions around a first one, as a packet of the given spread.
enum class Spread { kNeighbours, kSameSigns, kOneDirection, kAxis, kRims };

void draw_directions(Spread spread, const Scene& scene, Rng& rng, Vec3 directions[8]) {
    const Vec3 origin = scene.camera.position;
    std::vector<const Sphere*> spheres;
    for (const Sphere& s : scene.spheres) spheres.push_back(&s);
    const Vec3 first = rng.direction();
    for (int i = 0; i < 8; ++i) {
        switch (spread) {
            case Spread::kNeighbours:
                directions[i] = normalize(add(first, scale(rng.in_box(1.0), 1e-3)));
                break;
            case Spread::kSameSigns: {
                const Vec3 d = rng.direction();
                directions[i] = {std::copysign(d.x, first.x), std::copysign(d.y, first.y),
                                 std::copysign(d.z, first.z)};
                break;
            }
            case Spread::kOneDirection:
                directions[i] = first;
                break;
            case Spread::kAxis: {
                // One axis, the other components zeros of one sign per packet.
                const int axis = static_cast<int>(first.x > 0) + static_cast<int>(first.y > 0);
                Vec3 d{std::copysign(0.0, first.x), std::copysign(0.0, first.y),
                       std::copysign(0.0, first.z)};
                (axis == 0 ? d.x : axis == 1 ? d.y : d.z) = std::copysign(1.0, first.z);
                directions[i] = d;
                break;
            }
            case Spread::kRims: {
                const Sphere* s = spheres[rng.below(spheres.size())];
                const Vec3 d = rim_direction(origin, *s, rng);
                directions[i] = std::isfinite(d.x) ? d : first;
                break;
            }
        }
    }
}

struct SpreadCase {
    Spread spread;
    const char* name;
};

const SpreadCase kSpreads[] = {
    {Spread::kNeighbours, "neighbours"},
    {Spread::kSameSigns, "same_signs"},
    {Spread::kOneDirection, "one_direction"},
    {Spread::kAxis, "axis_signed_zeros"},
    {Spread::kRims, "rims"},
};

class EightRayWalk : public ::testing::TestWithParam<SpreadCase> {};

INSTANTIATE_TEST_SUITE_P(Spreads, EightRayWalk, ::testing::ValuesIn(kSpreads),
                         [](const auto& info) { return std::string(info.param.name); });

// Random scenes of every kind, the camera where the scene puts it or at the origin of a
// tricky ray (inside spheres, on their surfaces, along box faces, on lattice points).
TEST_P(EightRayWalk, EachRayGetsTheListScansNearestHit) {
    if (widest_lane_width() != LaneWidth::kFour) GTEST_SKIP() << "no four-lane support";
    constexpr std::size_t kSizes[] = {40, 400, 3000};
    std::uint64_t seed = 0;
    int walked_scenes = 0;
    int wrong = 0;
    for (const SceneKind kind : testing::kSceneKinds) {
        for (const std::size_t spheres : kSizes) {
            ++seed;
            Scene scene = random_scene(kind, seed, spheres);
            Rng rng(seed * 977 + static_cast<std::uint64_t>(GetParam().spread));
            if (rng.chance(0.5)) scene.camera.position = testing::random_ray(scene, rng).origin;
            const AcceleratedScene fast(scene);
            if (fast.uses_list_scan()) continue;
            if (!fast.scans_spheres()) ++walked_scenes;
            for (int packet = 0; packet < 200; ++packet) {
                Vec3 directions[8];
                draw_directions(GetParam().spread, scene, rng, directions);
                wrong += mismatches(
                    scene, fast, directions,
                    testing::scene_kind_name(kind) + " seed " + std::to_string(seed));
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    // The hierarchy, not the scan, answered most of these scenes.
    EXPECT_GT(walked_scenes, 8);
}

// Scenes of a few hand-made objects among fillers that force a hierarchy, each with a
// packet of eight rays that once broke, or would break, a box test in single precision.
struct HardCase {
    std::string name;
    std::vector<SceneObject> objects;
    Vec3 camera;
    Vec3 direction;
};

std::vector<HardCase> hard_cases() {
    std::vector<HardCase> cases;
    // A sphere of radius 1e-4 80,000 units off, hit by the sphere test 19 radii outside its
    // box (the rounding of the discriminant): the padding must carry into the float boxes.
    cases.push_back(
        {"false_hit_far_outside_the_box",
         {sphere({0x1.3a8d4c76c0662p+16, 0x1.4219e7e62545cp+6, 0x1.4218e1c14816ap+7}, 0.0001)},
         {0, 0, 0},
         {0x1.ffffac1d3e7a3p-1, 0x1.0624b23c07699p-10, 0x1.0624b23c07699p-9}});
    // The camera on a box face shared by touching spheres, looking along it with signed
    // zeros: planes through the origin give 0 * inf.
    {
        std::vector<SceneObject> lattice;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j)
                lattice.push_back(sphere({double(i), double(j), 0}, 0.5));
        }
        cases.push_back({"along_shared_box_edge", lattice, {-0.5, -0.0, 0.5}, {1, 0, -0.0}});
        cases.push_back({"along_shared_box_face", lattice, {0.5, -1, 0}, {-0.0, 1, 0}});
        cases.push_back({"from_a_box_corner", lattice, {1.5, 1.5, 0.5}, {0, -0.0, -1}});
    }
    // Coincident spheres: the first in the list wins.
    {
        std::vector<SceneObject> copies;
        for (int i = 0; i < 12; ++i) {
            copies.push_back(sphere({5, 0, 0}, 1, matte({i / 12.0, 0, 0})));
            copies.push_back(sphere({5, 3.0 + i, 0}, 1));
        }
        cases.push_back({"coincident_spheres", copies, {0, 0, 0}, {1, 0, 0}});
    }
    // Four spheres that the ray along +x meets at exactly the same distance, in four
    // different boxes: the lowest object index must win.
    {
        std::vector<SceneObject> twins;
        const Vec3 centres[] = {{9, 3, 4}, {9, 5, 0}, {9, 0, -5}, {9, -4, -3}};
        for (int i = 0; i < 4; ++i) {
            for (int k = 0; k < 5; ++k) twins.push_back(sphere({30.0 + k, 20.0 * i, 9}, 1));
            twins.push_back(sphere(centres[i], 5.5, matte({0.2 * (i + 1), 0.5, 0.5})));
        }
        cases.push_back({"equal_distances", twins, {0, 0, 0}, {1, 0, 0}});
    }
    // Far and huge: a camera and spheres near 1e29, huge spheres and tiny ones far away.
    cases.push_back({"far_tiny_spheres",
                     {sphere({1e29, 1e29, 1e29}, 1e-4), sphere({1e29, 1e29 + 1, 1e29}, 1e-4)},
                     {1e29 - 1e6, 1e29, 1e29},
                     {1, 1e-12, -0.0}});
    cases.push_back({"huge_spheres",
                     {sphere({1e29, 0, 0}, 9.9e28), sphere({-1e29, 0, 0}, 9.9e28),
                      sphere({0, 0, 1e28}, 1e27)},
                     {0, 0, 0},
                     {1, 0, 0}});
    cases.push_back({"inside_a_sphere",
                     {sphere({0, 0, 0}, 10), sphere({3, 0, 0}, 1)},
                     {0, 0, 0},
                     {0.6, 0.8, 0}});
    // A sphere the ray grazes exactly (disc = 0) at distance 4.
    cases.push_back({"grazing", {sphere({4, 1, 0}, 1)}, {0, 0, 0}, {1, 0, 0}});
    return cases;
}

TEST(EightRayWalkCases, HardScenesMatchTheListScan) {
    if (widest_lane_width() != LaneWidth::kFour) GTEST_SKIP() << "no four-lane support";
    for (const HardCase& c : hard_cases()) {
        std::vector<SceneObject> objects = c.objects;
        // Fillers off to one side, so that the spheres go into a hierarchy; spaced well
        // above the rounding of the camera's coordinates.
        const double unit = std::max(1.0, 1e-12 * std::abs(c.camera.x));
        for (int k = 0; k < 60; ++k) {
            const Vec3 offset{-50.0 - k, 40.0 + (k % 7), -30.0 + (k % 5)};
            objects.push_back(sphere(add(c.camera, scale(offset, unit)), 0.4 * unit));
        }
        Scene scene = testing::scene_of(objects, {}, Camera{});
        scene.camera.position = c.camera;
        const AcceleratedScene fast(scene);
        ASSERT_FALSE(fast.scans_spheres()) << c.name;
        Rng rng(7);
        Vec3 directions[8];
        for (int packet = 0; packet < 4; ++packet) {
            // The case's ray, and neighbours that keep its zeros and signs.
            for (int i = 0; i < 8; ++i) {
                const double spread = packet == 0 ? 0.0 : 1e-9 * std::pow(1e3, packet);
                const Vec3 jitter = scale(rng.in_box(1.0), spread);
                const Vec3 d = c.direction;
                directions[i] = i == 0
                                    ? d
                                    : Vec3{d.x == 0 ? d.x : d.x + std::copysign(jitter.x, d.x),
                                           d.y == 0 ? d.y : d.y + std::copysign(jitter.y, d.y),
                                           d.z == 0 ? d.z : d.z + std::copysign(jitter.z, d.z)};
            }
            EXPECT_EQ(mismatches(scene, fast, directions, c.name), 0) << c.name;
        }
    }
}

// Whole batches of camera rays, as a row of pixels gives them (a short last group
// included), shaded and against the list scan's trace, on random scenes of every kind.
TEST(EightRayWalkCases, CameraBatchesMatchTheListScansColours) {
    if (widest_lane_width() != LaneWidth::kFour) GTEST_SKIP() << "no four-lane support";
    std::uint64_t seed = 500;
    for (const SceneKind kind : testing::kSceneKinds) {
        ++seed;
        const Scene scene = random_scene(kind, seed, 400);
        const AcceleratedScene fast(scene);
        if (fast.uses_list_scan()) continue;
        const ShadowMemo memo(fast);
        Rng rng(seed);
        for (const std::size_t count : {std::size_t{61}, kMaxCameraBatch}) {
            const std::vector<Vec3> directions = testing::row_directions(rng, count);
            std::vector<double> channels(3 * count);
            trace_camera_batch(memo, scene.camera.position, directions.data(), count,
                               channels.data());
            testing::expect_list_scan_colours(scene, directions, channels,
                                              testing::scene_kind_name(kind));
        }
    }
}

}  // namespace
}  // namespace tavelorn
