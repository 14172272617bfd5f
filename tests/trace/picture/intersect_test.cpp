#include "trace/picture/intersect.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "trace/test_scenes.h"

namespace tavelorn {
namespace {

using testing::matte;
using testing::plane;
using testing::sphere;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr Vec3 kOrigin{0, 0, 0};
constexpr Vec3 kAlongX{1, 0, 0};
constexpr Vec3 kUp{0, 0, 1};

struct HitCase {
    const char* name;
    Ray ray;
    SceneObject object;
    std::optional<double> distance;  // nullopt: no hit
    Vec3 point;
    Vec3 normal;
};

const HitCase kHitCases[] = {
    {"sphere_ahead", {kOrigin, kAlongX}, sphere({5, 0, 0}, 1), 4.0, {4, 0, 0}, {-1, 0, 0}},
    // The near root is negative; the far side is hit and its normal still points out.
    {"from_inside_sphere", {kOrigin, kAlongX}, sphere({0, 0, 0}, 2), 2.0, {2, 0, 0}, {1, 0, 0}},
    {"sphere_behind_origin", {kOrigin, kAlongX}, sphere({-5, 0, 0}, 1), {}, {}, {}},
    {"sphere_beside_ray", {kOrigin, kAlongX}, sphere({5, 3, 0}, 1), {}, {}, {}},
    // disc is exactly 0: the single root -b counts.
    {"grazing_sphere", {kOrigin, kAlongX}, sphere({2, 0, 1}, 1), 2.0, {2, 0, 0}, {0, 0, -1}},
    // From the centre the far root equals the radius, here exactly 0.0001: not a hit.
    {"far_root_at_min_distance", {kOrigin, kAlongX}, sphere({0, 0, 0}, 0.0001), {}, {}, {}},
    {"plane_from_below", {{0, 0, -1}, kUp}, plane({0, 0, 0}, kUp), 1.0, {0, 0, 0}, {0, 0, -1}},
    {"plane_from_above",
     {{0, 0, 1}, {0, 0, -1}},
     plane({0, 0, 0}, kUp),
     1.0,
     {0, 0, 0},
     {0, 0, 1}},
    {"plane_behind_origin", {{0, 0, 1}, kUp}, plane({0, 0, 0}, kUp), {}, {}, {}},
    {"plane_at_min_distance", {kOrigin, kAlongX}, plane({0.0001, 0, 0}, kAlongX), {}, {}, {}},
    {"nearly_parallel_from_on_plane",
     {kOrigin, {1, 0, 0.0001 / 2}},
     plane({0, 0, 0}, kUp),
     {},
     {},
     {}},
    {"nearly_parallel_from_below",
     {{0, 0, -1}, {1, 0, 0.0001 / 2}},
     plane({0, 0, 0}, kUp),
     {},
     {},
     {}},
    // |d . n| = 0.0002 is past the parallel limit.
    {"shallow_but_not_parallel",
     {{0, 0, -1}, {1, 0, 0.0002}},
     plane({0, 0, 0}, kUp),
     1.0 / 0.0002,
     {5000, 0, 0},
     {0, 0, -1}},
    {"zero_normal_plane", {kOrigin, kAlongX}, plane({5, 0, 0}, {0, 0, 0}), {}, {}, {}},
    // Distances are in units of the direction's length.
    {"half_length_direction",
     {kOrigin, {0.5, 0, 0}},
     plane({4, 0, 0}, {-1, 0, 0}),
     8.0,
     {4, 0, 0},
     {-1, 0, 0}},
    // The sphere test takes d . d as 1, so a half-length direction reaches half as far.
    {"half_length_direction_sphere",
     {kOrigin, {0.5, 0, 0}},
     sphere({0, 0, 0}, 2),
     2.0,
     {1, 0, 0},
     {1, 0, 0}},
};

TEST(Intersect, Cases) {
    for (const HitCase& c : kHitCases) {
        SCOPED_TRACE(c.name);
        const std::optional<HitRecord> hit = intersect(c.ray, c.object);
        ASSERT_EQ(hit.has_value(), c.distance.has_value());
        if (!hit) continue;
        EXPECT_DOUBLE_EQ(hit->distance, *c.distance);
        EXPECT_NEAR(hit->point.x, c.point.x, 1e-9);
        EXPECT_NEAR(hit->point.y, c.point.y, 1e-9);
        EXPECT_NEAR(hit->point.z, c.point.z, 1e-9);
        EXPECT_EQ(hit->normal, c.normal);
    }
}

// This centre and radius put the near root at exactly 0.0001 (found by search over the
// centre's last bits): the hit must come from the far root instead.
TEST(Intersect, NearRootAtMinDistanceFallsBackToFarRoot) {
    const double radius = 0.00002;
    const double centre = 0x1.f75104d551d6ap-14;  // about 0.00012
    const std::optional<HitRecord> hit =
        intersect(Ray{kOrigin, kAlongX}, sphere({centre, 0, 0}, radius));
    ASSERT_TRUE(hit.has_value());
    EXPECT_GT(hit->distance, kMinHitDistance);
    EXPECT_NEAR(hit->distance, 0.00014, 1e-12);
}

TEST(Intersect, PlaneJustPastMinDistanceIsHit) {
    const double x = std::nextafter(kMinHitDistance, 1.0);
    const std::optional<HitRecord> hit =
        intersect(Ray{kOrigin, kAlongX}, plane({x, 0, 0}, kAlongX));
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->distance, x);
}

TEST(Intersect, HitCarriesTheObjectsMaterial) {
    Material m = matte({0.1, 0.2, 0.3});
    m.reflectivity = 0.4;
    m.specular = 1.5;
    m.shininess = 20;
    const std::optional<HitRecord> hit =
        intersect(Ray{kOrigin, kAlongX}, sphere({5, 0, 0}, 1, m));
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->material.color, m.color);
    EXPECT_EQ(hit->material.reflectivity, 0.4);
    EXPECT_EQ(hit->material.specular, 1.5);
    EXPECT_EQ(hit->material.shininess, 20);
}

// Objects whose material colour's red channel names them, so a test can tell which won.
Material tagged(double tag) { return matte({tag, 0, 0}); }

struct NearestCase {
    const char* name;
    std::vector<SceneObject> objects;
    std::optional<double> winner;  // the red tag of the winning object; nullopt: no hit
};

// Along +x from the origin: the sphere at x = 5 is hit at 4, the plane x = 4 at 4 too.
const NearestCase kNearestCases[] = {
    {"empty_scene", {}, {}},
    {"all_missed", {sphere({-5, 0, 0}, 1, tagged(1)), plane({0, 0, -1}, kUp, tagged(2))}, {}},
    {"nearer_later_object_wins",
     {sphere({9, 0, 0}, 1, tagged(1)), sphere({5, 0, 0}, 1, tagged(2))},
     2},
    {"nearer_earlier_object_stays",
     {sphere({5, 0, 0}, 1, tagged(1)), sphere({9, 0, 0}, 1, tagged(2))},
     1},
    {"tie_sphere_first",
     {sphere({5, 0, 0}, 1, tagged(1)), plane({4, 0, 0}, kAlongX, tagged(2))},
     1},
    // Every sphere comes before every plane in a scene, wherever the plane was listed.
    {"tie_plane_listed_first",
     {plane({4, 0, 0}, kAlongX, tagged(2)), sphere({5, 0, 0}, 1, tagged(1))},
     1},
    // A NaN in a plane's point gives a NaN distance, which sorts after every number
    // whatever the sign of the NaN in the plane.
    {"positive_nan_plane_loses_to_later_hit",
     {plane({kNaN, 0, 0}, kAlongX, tagged(2)), sphere({5, 0, 0}, 1, tagged(1))},
     1},
    {"positive_nan_plane_loses_to_earlier_hit",
     {sphere({5, 0, 0}, 1, tagged(1)), plane({kNaN, 0, 0}, kAlongX, tagged(2))},
     1},
    {"negative_nan_plane_loses_to_later_hit",
     {plane({-kNaN, 0, 0}, kAlongX, tagged(2)), sphere({5, 0, 0}, 1, tagged(1))},
     1},
    {"negative_nan_plane_loses_to_earlier_hit",
     {sphere({5, 0, 0}, 1, tagged(1)), plane({-kNaN, 0, 0}, kAlongX, tagged(2))},
     1},
    {"nan_plane_alone_is_hit", {plane({kNaN, 0, 0}, kAlongX, tagged(2))}, 2},
    // Two NaN distances tie, whatever NaNs the planes hold: the earlier plane wins.
    {"nan_planes_tie_to_the_earlier",
     {plane({kNaN, 0, 0}, kAlongX, tagged(2)), plane({-kNaN, 0, 0}, kAlongX, tagged(3))},
     2},
    {"nan_planes_tie_to_the_earlier_negative",
     {plane({-kNaN, 0, 0}, kAlongX, tagged(3)), plane({kNaN, 0, 0}, kAlongX, tagged(2))},
     3},
};

TEST(NearestHit, Cases) {
    for (const NearestCase& c : kNearestCases) {
        SCOPED_TRACE(c.name);
        const Scene scene = testing::scene_of(c.objects, {testing::white_light({0, 0, 0}, 1)},
                                              testing::camera(1, 1));
        const Ray ray{kOrigin, kAlongX};
        const std::optional<HitRecord> hit = nearest_hit(scene, ray);
        ASSERT_EQ(hit.has_value(), c.winner.has_value());
        const std::optional<double> distance = nearest_hit_distance(scene, ray);
        ASSERT_EQ(distance.has_value(), c.winner.has_value());
        if (!hit) continue;
        EXPECT_EQ(hit->material.color.x, *c.winner);
        // Same value and, for a NaN, the same sign.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*distance),
                  std::bit_cast<std::uint64_t>(hit->distance));
    }
}

// Every NaN distance is ranked and recorded as kNanDistance, bit for bit: a NaN of either
// sign in the plane or the ray, a NaN that arithmetic makes from infinities, and NaNs of
// both signs meeting in one operation, whose result the processor picks by the order of
// the operands.
TEST(NearestHit, EveryNanDistanceIsTheOneNan) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        Ray ray;
        Plane plane;
    };
    const Case kCases[] = {
        {"nan_point", {kOrigin, kAlongX}, {{kNaN, 0, 0}, kAlongX, {}}},
        {"negative_nan_point", {kOrigin, kAlongX}, {{-kNaN, 0, 0}, kAlongX, {}}},
        {"negative_nan_normal", {kOrigin, kAlongX}, {{4, 0, 0}, {-kNaN, -kNaN, -kNaN}, {}}},
        {"infinite_point_times_zero", {kOrigin, kUp}, {{kInf, 0, 3}, kUp, {}}},
        {"nans_of_both_signs", {{kNaN, 0, 0}, kAlongX}, {{-kNaN, 0, 0}, kAlongX, {}}},
        {"nans_of_both_signs_swapped", {{-kNaN, 0, 0}, kAlongX}, {{kNaN, 0, 0}, kAlongX, {}}},
        {"nan_direction_and_normal",
         {kOrigin, {-kNaN, 0, 1}},
         {{0, 0, 3}, {kNaN, kNaN, kNaN}, {}}},
    };
    const auto bits = [](double v) { return std::bit_cast<std::uint64_t>(v); };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::optional<double> t = plane_distance(c.ray, c.plane);
        ASSERT_TRUE(t.has_value());
        ASSERT_TRUE(std::isnan(*t));
        const Scene scene{{}, {c.plane}, {}, testing::camera(1, 1)};
        const std::optional<double> distance = nearest_hit_distance(scene, c.ray);
        ASSERT_TRUE(distance.has_value());
        EXPECT_EQ(bits(*distance), bits(kNanDistance));
        const std::optional<HitRecord> hit = nearest_hit(scene, c.ray);
        ASSERT_TRUE(hit.has_value());
        EXPECT_EQ(bits(hit->distance), bits(kNanDistance));
    }
    EXPECT_FALSE(std::signbit(kNanDistance));
}

}  // namespace
}  // namespace tavelorn
