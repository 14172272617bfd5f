// Nearest hits of four rays from one origin, found together, against each ray's own
// search and the list scan: every ray must get its own answer bit for bit, whether the
// four rays run side by side or apart, start inside spheres or tie between objects.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/same_bits.h"
#include "trace/accelerated_scene.h"
#include "trace/batches/camera_batch.h"
#include "trace/picture/reference_trace.h"
#include "trace/random_scenes.h"

namespace tavelorn {
namespace {

using testing::Rng;
using testing::SceneKind;

using testing::same_bits;

// Same distance, point, normal and material, to the bit.
std::string difference(const std::optional<HitRecord>& got,
                       const std::optional<HitRecord>& want) {
    if (got.has_value() != want.has_value()) {
        return got ? "a hit where there is none" : "no hit where there is one";
    }
    if (!got) return "";
    if (!same_bits(got->distance, want->distance)) return "another distance";
    if (!same_bits(got->point, want->point) || !same_bits(got->normal, want->normal)) {
        return "another point or normal";
    }
    if (!same_bits(got->material.color, want->material.color)) return "another object";
    return "";
}

// The lane widths this processor runs.
std::vector<LaneWidth> lane_widths() {
    if (widest_lane_width() == LaneWidth::kFour) return {LaneWidth::kTwo, LaneWidth::kFour};
    return {LaneWidth::kTwo};
}

// Every ray of the packet against nearest_hit and the list scan.
void expect_each_ray_own_answer(const Scene& scene, const AcceleratedScene& fast, Vec3 origin,
                                const Vec3 directions[4], const std::string& what) {
    bool fit = true;
    for (int i = 0; i < 4; ++i) {
        fit = fit && AcceleratedScene::fits_fast_queries(Ray{origin, directions[i]});
    }
    std::optional<HitRecord> hits[4];
    ASSERT_EQ(fast.nearest_hits(origin, directions, hits), fit) << what;
    if (!fit) return;
    for (int i = 0; i < 4; ++i) {
        const Ray ray{origin, directions[i]};
        const std::string alone = difference(hits[i], fast.nearest_hit(ray));
        const std::string scanned = difference(hits[i], nearest_hit(scene, ray));
        EXPECT_EQ(alone, "") << what << ", ray " << i << " against its own search, "
                             << testing::ray_source(ray);
        EXPECT_EQ(scanned, "") << what << ", ray " << i << " against the list scan, "
                               << testing::ray_source(ray);
    }
}

// How the four directions of a packet are drawn around a first one.
enum class Spread { kNeighbours, kSameSigns, kAnyWay, kOneDirection };

struct SpreadCase {
    Spread spread;
    const char* name;
};

const SpreadCase kSpreads[] = {
    {Spread::kNeighbours, "neighbours"},      // camera rays a pixel apart
    {Spread::kSameSigns, "same_signs"},       // far apart, one octant: walked together
    {Spread::kAnyWay, "any_way"},             // mixed signs: each ray walks alone
    {Spread::kOneDirection, "one_direction"}  // four copies of one ray
};

Vec3 spread_direction(Spread spread, Vec3 first, Rng& rng) {
    switch (spread) {
        case Spread::kNeighbours:
            return normalize(add(first, scale(rng.in_box(1.0), 1e-3)));
        case Spread::kSameSigns: {
            const Vec3 d = rng.direction();
            return {std::copysign(d.x, first.x), std::copysign(d.y, first.y),
                    std::copysign(d.z, first.z)};
        }
        case Spread::kAnyWay:
            return rng.direction();
        case Spread::kOneDirection:
            return first;
    }
    return first;
}

class PacketHits : public ::testing::TestWithParam<std::tuple<LaneWidth, SpreadCase>> {};

INSTANTIATE_TEST_SUITE_P(Packets, PacketHits,
                         ::testing::Combine(::testing::ValuesIn(lane_widths()),
                                            ::testing::ValuesIn(kSpreads)),
                         [](const auto& info) {
                             const LaneWidth lanes = std::get<0>(info.param);
                             return std::string(lanes == LaneWidth::kFour ? "four_" : "two_") +
                                    std::get<1>(info.param).name;
                         });

// Random scenes of every kind and size, from the camera, from inside spheres and from
// points on their surfaces.
TEST_P(PacketHits, EachRayGetsItsOwnNearestHit) {
    const auto [lanes, spread] = GetParam();
    constexpr std::size_t kSizes[] = {3, 40, 400};
    std::uint64_t seed = 0;
    for (const SceneKind kind : testing::kSceneKinds) {
        for (const std::size_t spheres : kSizes) {
            ++seed;
            const Scene scene = random_scene(kind, seed, spheres);
            const AcceleratedScene fast(scene, lanes);
            Rng rng(seed * 31 + static_cast<std::uint64_t>(spread.spread));
            for (int packet = 0; packet < 60; ++packet) {
                // The camera, or the origin of one of the tricky rays (inside spheres, on
                // surfaces, along box faces).
                const Vec3 origin = rng.chance(0.5) ? scene.camera.position
                                                    : testing::random_ray(scene, rng).origin;
                Vec3 directions[4];
                directions[0] = rng.direction();
                for (int i = 1; i < 4; ++i) {
                    directions[i] = spread_direction(spread.spread, directions[0], rng);
                }
                expect_each_ray_own_answer(
                    scene, fast, origin, directions,
                    testing::scene_kind_name(kind) + " seed " + std::to_string(seed));
            }
        }
    }
}

// Four spheres of one radius whose centres lie at the same distance from the x axis and
// the same x, with small integers for coordinates: a ray from the origin along +x computes
// the very same numbers for each and meets all four at exactly the same distance. The
// lowest object index must win wherever the four land in the list and in the hierarchy,
// among spheres far off the axis that the rays miss.
TEST_P(PacketHits, EqualDistancesGoToTheLowerIndex) {
    const auto [lanes, spread] = GetParam();
    const Vec3 twins[] = {{9, 3, 4}, {9, 5, 0}, {9, 0, -5}, {9, -4, -3}};
    for (std::uint64_t seed = 1; seed <= 24; ++seed) {
        Rng rng(seed);
        std::vector<Sphere> others;
        for (int k = 0; k < 60; ++k) {
            const Vec3 centre{rng.between(0, 40), rng.between(20, 40) * (k % 2 ? 1 : -1),
                              rng.between(-30, 30)};
            others.emplace_back(Sphere{centre, rng.between(0.5, 3.0), Material{}});
        }
        Scene scene;
        scene.camera.position = {0, 0, 0};
        // The twins at random places in the list, each in its own colour.
        std::vector<std::size_t> slots;
        for (std::size_t i = 0; i < std::size(twins); ++i) slots.push_back(rng.below(61));
        std::size_t twin = 0;
        for (std::size_t k = 0; k <= others.size(); ++k) {
            for (std::size_t i = 0; i < std::size(twins); ++i) {
                if (slots[i] != k) continue;
                Material m{};
                m.color = {0.1 * static_cast<double>(twin + 1), 0.5, 0.5};
                scene.spheres.push_back(Sphere{twins[i], 5.5, m});
                ++twin;
            }
            if (k < others.size()) scene.spheres.push_back(others[k]);
        }
        const AcceleratedScene fast(scene, lanes);
        // The first ray runs along the axis; the spread draws the others around it.
        Vec3 directions[4] = {{1, 0, 0}};
        for (int i = 1; i < 4; ++i) {
            directions[i] = spread.spread == Spread::kNeighbours
                                ? Vec3{1, 0, 0}
                                : spread_direction(spread.spread, directions[0], rng);
        }
        expect_each_ray_own_answer(scene, fast, scene.camera.position, directions,
                                   "equal distances, seed " + std::to_string(seed));
    }
}

// A scene without spheres, and one without any object: the planes alone answer, or none.
TEST_P(PacketHits, ScenesWithoutSpheres) {
    const auto [lanes, spread] = GetParam();
    Scene planes;
    planes.planes.emplace_back(Plane{{0, 0, -1}, {0, 0, 1}, Material{}});
    planes.planes.emplace_back(Plane{{0, 0, 3}, {0, 0, -1}, Material{{0.5, 0.5, 0.5}}});
    const Scene empty;
    for (const Scene* scene : {static_cast<const Scene*>(&planes), &empty}) {
        const AcceleratedScene fast(*scene, lanes);
        Rng rng(5);
        for (int packet = 0; packet < 20; ++packet) {
            Vec3 directions[4];
            directions[0] = rng.direction();
            for (int i = 1; i < 4; ++i) {
                directions[i] = spread_direction(spread.spread, directions[0], rng);
            }
            expect_each_ray_own_answer(*scene, fast, {0, 0, 0}, directions, "no spheres");
        }
    }
}

// Whole batches of camera rays, with a short last group, against trace ray by ray.
TEST(CameraBatch, ColoursAreTraceBitForBit) {
    for (const std::size_t count : {std::size_t{1}, std::size_t{7}, kMaxCameraBatch}) {
        const Scene scene = random_scene(SceneKind::kClustered, 90 + count, 150);
        const AcceleratedScene fast(scene);
        const ShadowMemo memo(fast);
        Rng rng(count);
        std::vector<Vec3> directions(count);
        const Vec3 first = rng.direction();
        for (Vec3& d : directions) d = normalize(add(first, scale(rng.in_box(1.0), 0.05)));
        std::vector<double> channels(3 * count);
        trace_camera_batch(memo, scene.camera.position, directions.data(), count,
                           channels.data());
        for (std::size_t i = 0; i < count; ++i) {
            const Vec3 want = trace(scene, Ray{scene.camera.position, directions[i]}, 0);
            const Vec3 got{channels[3 * i], channels[3 * i + 1], channels[3 * i + 2]};
            EXPECT_TRUE(same_bits(got, want)) << "ray " << i << " of " << count;
        }
    }
}

}  // namespace
}  // namespace tavelorn
