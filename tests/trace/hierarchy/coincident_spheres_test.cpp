#include "trace/hierarchy/coincident_spheres.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "trace/random_scenes.h"

namespace tavelorn {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Sphere4 {
    Vec3 center;
    double radius;
};

struct Case {
    const char* name;
    Sphere4 first;
    Sphere4 second;
    bool second_is_first_copy;
};

// Only the very same bits make a copy: a sign of zero or a last bit differs in the test's
// arithmetic, and NaNs with other payloads may come out differently.
const Case kCases[] = {
    {"same", {{1, 2, 3}, 0.5}, {{1, 2, 3}, 0.5}, false},
    {"other_radius", {{1, 2, 3}, 0.5}, {{1, 2, 3}, std::nextafter(0.5, 1.0)}, true},
    {"negated_radius", {{1, 2, 3}, 0.5}, {{1, 2, 3}, -0.5}, true},
    {"other_x", {{1, 2, 3}, 0.5}, {{std::nextafter(1.0, 2.0), 2, 3}, 0.5}, true},
    {"other_z", {{1, 2, 3}, 0.5}, {{1, 2, 4}, 0.5}, true},
    {"signed_zero_centre", {{0.0, 2, 3}, 0.5}, {{-0.0, 2, 3}, 0.5}, true},
    {"same_nan", {{kNaN, 2, 3}, 0.5}, {{kNaN, 2, 3}, 0.5}, false},
    {"negated_nan", {{kNaN, 2, 3}, 0.5}, {{-kNaN, 2, 3}, 0.5}, true},
    {"other_nan_payload",
     {{kNaN, 2, 3}, 0.5},
     {{std::bit_cast<double>(std::bit_cast<std::uint64_t>(kNaN) | 1), 2, 3}, 0.5},
     true},
    {"same_infinity", {{1, 2, 3}, kInf}, {{1, 2, 3}, kInf}, false},
    // The same four numbers in other places are another sphere.
    {"permuted", {{1, 2, 3}, 4}, {{4, 3, 2}, 1}, true},
};

Sphere sphere(Sphere4 s) {
    return Sphere{.center = s.center, .radius = s.radius, .material = {}};
}

TEST(CoincidentSpheres, OnlyTheSameBitsMakeACopy) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::vector<Sphere> spheres = {sphere(c.first), sphere(c.second),
                                             sphere(c.first)};
        CoincidentSpheres copies(spheres);
        EXPECT_TRUE(copies.first_copy(0));
        EXPECT_EQ(copies.first_copy(1), c.second_is_first_copy);
        // The first stays known either way.
        EXPECT_FALSE(copies.first_copy(2));
    }
}

// Many spheres, so that probes run past occupied slots: every first copy is told apart
// from every later one.
TEST(CoincidentSpheres, KnowsEverySphereAmongMany) {
    std::vector<Sphere> spheres;
    for (int i = 0; i < 1000; ++i) spheres.push_back(sphere({{i * 0.5, -i * 0.25, 7.0}, 1.0}));
    for (int i = 0; i < 1000; ++i) spheres.push_back(sphere({{i * 0.5, -i * 0.25, 7.0}, 2.0}));
    for (int i = 0; i < 1000; ++i) spheres.push_back(sphere({{i * 0.5, -i * 0.25, 7.0}, 1.0}));
    CoincidentSpheres copies(spheres);
    for (std::uint32_t i = 0; i < 2000; ++i) ASSERT_TRUE(copies.first_copy(i)) << i;
    for (std::uint32_t i = 2000; i < 3000; ++i) EXPECT_FALSE(copies.first_copy(i)) << i;
}

// Tables of every small size, none a power of two: every start slot must fall inside the
// table, and a probe that finds the last slot taken must go on at the first.
TEST(CoincidentSpheres, ProbesWrapAroundTheTableEnd) {
    for (int count = 1; count <= 64; ++count) {
        SCOPED_TRACE(count);
        std::vector<Sphere> spheres;
        for (int i = 0; i < count; ++i) spheres.push_back(sphere({{i * 3.0, 1.0, -2.0}, 0.5}));
        for (int i = count - 1; i >= 0; --i) {
            spheres.push_back(sphere({{i * 3.0, 1.0, -2.0}, 0.5}));
        }
        CoincidentSpheres copies(spheres);
        const auto n = static_cast<std::uint32_t>(count);
        for (std::uint32_t i = 0; i < n; ++i) ASSERT_TRUE(copies.first_copy(i)) << i;
        for (std::uint32_t i = n; i < 2 * n; ++i) ASSERT_FALSE(copies.first_copy(i)) << i;
    }
}

// Spheres drawn from a small set, so that most are copies of an earlier one, some sharing
// only the centre. Split into groups of every size, from one sphere a group (whose first
// tables are too small and must grow) to one group for all, the copies are those of a
// plain search by the numbers' bits.
TEST(CoincidentSpheres, EveryGroupSizeFindsTheSameCopies) {
    testing::Rng rng(17);
    std::vector<Vec3> centres;
    for (int i = 0; i < 3000; ++i) centres.push_back(rng.in_box(50.0));
    std::vector<Sphere> spheres;
    for (int i = 0; i < 40000; ++i) {
        const Vec3 c = centres[rng.below(centres.size())];
        spheres.push_back(sphere({c, rng.chance(0.5) ? 1.0 : 0.5}));
    }
    std::set<std::array<std::uint64_t, 4>> seen;
    std::vector<bool> first(spheres.size());
    for (std::size_t i = 0; i < spheres.size(); ++i) {
        const Sphere& s = spheres[i];
        first[i] = seen.insert({std::bit_cast<std::uint64_t>(s.center.x),
                                std::bit_cast<std::uint64_t>(s.center.y),
                                std::bit_cast<std::uint64_t>(s.center.z),
                                std::bit_cast<std::uint64_t>(s.radius)})
                       .second;
    }
    ASSERT_GT(seen.size(), 4000u);
    ASSERT_LT(seen.size(), 7000u);
    for (const std::size_t per_group :
         {std::size_t{1}, std::size_t{3}, std::size_t{64}, CoincidentSpheres::kSpheresPerGroup,
          std::size_t{1} << 20}) {
        SCOPED_TRACE(per_group);
        const CoincidentSpheres copies(spheres, per_group);
        for (std::uint32_t i = 0; i < spheres.size(); ++i) {
            ASSERT_EQ(copies.first_copy(i), first[i]) << i;
        }
    }
}

}  // namespace
}  // namespace tavelorn
