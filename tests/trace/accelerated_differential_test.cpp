// The accelerated scene against the list scan, on random scenes built to break a
// traversal. Every answer must agree bit for bit. TAVELORN_DIFFERENTIAL_RAYS sets the
// number of rays (a soak run sets far more than the default) and
// TAVELORN_DIFFERENTIAL_SEED moves the run to other scenes.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/parse_count.h"
#include "random_scenes.h"
#include "same_hit.h"
#include "support/same_bits.h"
#include "trace/accelerated_scene.h"
#include "trace/picture/camera.h"
#include "trace/picture/reference_trace.h"

namespace tavelorn {
namespace {

using testing::random_ray;
using testing::random_scene;
using testing::ray_source;
using testing::Rng;
using testing::scene_kind_name;
using testing::SceneKind;

// Two parameterised tests build random scenes, query each one through the accelerated path and
// through the list scan, and compare the answers by bit pattern. The list scan's answer is the
// expected one throughout. The first test checks nearest hits and shadow decisions separately, the
// second whole traced colours. Both derive scene kind, size and seed from a running scene index,
// and count disagreements in a collector that fails the test at the end rather than at the first
// one.
constexpr std::uint64_t kDefaultRays = 1'000'000;
// Rays per scene; the scenes change often enough to cover many layouts.
constexpr std::uint64_t kRaysPerScene = 2'500;
// Mismatches printed in full; the count is reported regardless.
constexpr int kReportedMismatches = 10;

// An unset variable and text that does not parse as a count both give the fallback, so a mistyped
// setting runs the default without any message.
std::uint64_t environment_count(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr) return fallback;
    return parse_count(text).value_or(fallback);
}

std::uint64_t ray_budget() {
    return environment_count("TAVELORN_DIFFERENTIAL_RAYS", kDefaultRays);
}
std::uint64_t base_seed() { return environment_count("TAVELORN_DIFFERENTIAL_SEED", 0); }

using testing::same_bits;
using testing::same_hit;

// Scene sizes cycle through small (a single leaf or two), medium and large hierarchies.
std::size_t sphere_count(std::uint64_t scene_index) {
    constexpr std::size_t kSizes[] = {1, 3, 9, 40, 150, 400};
    return kSizes[scene_index % std::size(kSizes)];
}

// Counts every disagreement but prints only the first few, so a broken traversal does not flood
// the log while the total stays exact.
class Mismatches {
  public:
    void add(const std::string& what, SceneKind kind, std::uint64_t seed, std::size_t spheres,
             const Ray& ray) {
        // The post-increment makes calls one to ten see 0 to 9 and print; the eleventh sees 10 and
        // is only counted. ADD_FAILURE is not fatal, so the run goes on.
        if (count_++ < kReportedMismatches) {
            ADD_FAILURE() << what << " differs: scene " << scene_kind_name(kind) << " seed "
                          << seed << " spheres " << spheres << ", " << ray_source(ray);
        }
    }
    std::uint64_t count() const { return count_; }

  private:
    std::uint64_t count_ = 0;
};

// Shadow limits around the nearest distance, where "nearer than" flips. The memo, kept
// across the scene's rays, tries first whatever blocked an earlier ray.
void compare_shadows(const Scene& scene, const AcceleratedScene& fast, const ShadowMemo& memo,
                     const Ray& ray, Rng& rng, Mismatches& mismatches, SceneKind kind,
                     std::uint64_t seed, std::size_t spheres) {
    const std::optional<double> nearest = nearest_hit_distance(scene, ray);
    // On a miss a random limit stands in for the distance, and each expected decision is then
    // false. value_or evaluates its argument even on a hit, so the draw is made for each ray.
    const double t = nearest.value_or(rng.between(0.0, 10.0));
    // With t = 4 the first limit must answer no, since 4 < 4 is false, and the next double above 4
    // must answer yes. The random limit can fall on either side.
    const double limits[] = {t, std::nextafter(t, std::numeric_limits<double>::infinity()),
                             rng.between(0.0, 2.0 * t), 0.9999};
    const std::size_t lights = memo.shading_lights().size();
    for (const double limit : limits) {
        const bool expected = nearest && *nearest < limit;
        if (fast.hit_nearer_than(ray, limit) != expected) {
            mismatches.add("shadow decision at limit " + std::to_string(limit), kind, seed,
                           spheres, ray);
        }
        // The light index only selects which remembered blocker may be tried first, so the
        // expected decision is the same for whichever light is drawn. With no shading lights there
        // is no valid index to draw.
        if (lights > 0 && memo.hit_nearer_than(ray, limit, rng.below(lights)) != expected) {
            mismatches.add("remembered shadow decision at limit " + std::to_string(limit), kind,
                           seed, spheres, ray);
        }
    }
}

// The lane widths this processor runs: the two-lane baseline always, four where present.
std::vector<LaneWidth> lane_widths() {
    if (widest_lane_width() == LaneWidth::kFour) return {LaneWidth::kTwo, LaneWidth::kFour};
    return {LaneWidth::kTwo};
}

const char* lane_name(LaneWidth lanes) { return lanes == LaneWidth::kFour ? "four" : "two"; }

class AcceleratedDifferential : public ::testing::TestWithParam<LaneWidth> {};

// The values depend on the processor: without four-lane support the "four" instances are not
// registered at all, rather than skipped.
INSTANTIATE_TEST_SUITE_P(Lanes, AcceleratedDifferential, ::testing::ValuesIn(lane_widths()),
                         [](const auto& info) { return std::string(lane_name(info.param)); });

TEST_P(AcceleratedDifferential, HitsAndShadowDecisionsMatchTheListScan) {
    const std::uint64_t budget = ray_budget();
    const std::uint64_t seed0 = base_seed();
    Mismatches mismatches;
    std::uint64_t rays = 0;
    // The ray budget ends the loop, not a scene count: the default million rays at 2,500 each
    // makes 400 scenes.
    for (std::uint64_t scene_index = 0; rays < budget; ++scene_index) {
        const SceneKind kind =
            testing::kSceneKinds[scene_index % std::size(testing::kSceneKinds)];
        // The multiplier spaces out the base seeds: base 0 starts at scene seed 0 and base 1 at
        // 1,000,003, so default runs with neighbouring bases share no scene.
        const std::uint64_t seed = seed0 * 1'000'003 + scene_index;
        // Dividing by the number of kinds holds the size for one full round of kinds, so kinds and
        // sizes are combined instead of cycling in step.
        const std::size_t spheres = sphere_count(scene_index / std::size(testing::kSceneKinds));
        const Scene scene = random_scene(kind, seed, spheres);
        const AcceleratedScene fast(scene, GetParam());
        // If the scene fell back to the list scan, the comparison would set the list scan against
        // itself and prove nothing.
        ASSERT_FALSE(fast.uses_list_scan()) << scene_kind_name(kind) << " seed " << seed;
        const ShadowMemo memo(fast);
        Rng rng(seed ^ 0x5eed);
        for (std::uint64_t i = 0; i < kRaysPerScene && rays < budget; ++i, ++rays) {
            // Rays and shadow limits draw from the same generator, so an added or removed draw
            // changes the later rays of the scene.
            const Ray ray = random_ray(scene, rng);
            const std::optional<HitRecord> want = nearest_hit(scene, ray);
            if (!same_hit(fast.nearest_hit(ray), want)) {
                mismatches.add("nearest hit", kind, seed, spheres, ray);
            }

            compare_shadows(scene, fast, memo, ray, rng, mismatches, kind, seed, spheres);
        }
    }
    EXPECT_EQ(mismatches.count(), 0u) << "of " << rays << " rays";
}

// Whole shaded colours: reflections, shadow rays from real hit points, dropped dark lights.
TEST_P(AcceleratedDifferential, TracedColoursMatchTheListScan) {
    // A fifth of the rays, with a fifth as many per scene, keeps the default at 400 scenes.
    const std::uint64_t budget = ray_budget() / 5;
    const std::uint64_t seed0 = base_seed();
    Mismatches mismatches;
    std::uint64_t rays = 0;
    for (std::uint64_t scene_index = 0; rays < budget; ++scene_index) {
        const SceneKind kind =
            testing::kSceneKinds[scene_index % std::size(testing::kSceneKinds)];
        // The offset keeps these scene seeds apart from those the first test uses with the same
        // base seed.
        const std::uint64_t seed = seed0 * 1'000'003 + scene_index + 0x7000'0000;
        // Integer division turns the sizes 1, 3, 9, 40, 150, 400 into 1, 1, 3, 11, 38, 101; the
        // added one keeps the small sizes from becoming empty scenes.
        const std::size_t spheres =
            sphere_count(scene_index / std::size(testing::kSceneKinds)) / 4 + 1;
        const Scene scene = random_scene(kind, seed, spheres);
        const AcceleratedScene fast(scene, GetParam());
        const ShadowMemo memo(fast);
        Rng rng(seed ^ 0xc0101);
        for (std::uint64_t i = 0; i < kRaysPerScene / 5 && rays < budget; ++i, ++rays) {
            const Ray ray{scene.camera.position, rng.direction()};
            const Vec3 want = trace(scene, ray, 0);
            if (!same_bits(trace(fast, ray, 0), want)) {
                mismatches.add("traced colour", kind, seed, spheres, ray);
            }
            // Checked separately from the plain accelerated trace, so that a failure here alone
            // points to the remembered blockers.
            if (!same_bits(trace(memo, ray, 0), want)) {
                mismatches.add("traced colour with remembered blockers", kind, seed, spheres,
                               ray);
            }
        }
    }
    EXPECT_EQ(mismatches.count(), 0u) << "of " << rays << " rays";
}

}  // namespace
}  // namespace tavelorn
