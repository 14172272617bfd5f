// Shadow rays of neighbouring hit points walked together from the light they aim at,
// against the list scan: each answered ray must be blocked exactly when the list scan
// finds a hit nearer than its limit, with lights inside spheres, on their surfaces and box
// faces, hit points on rims, segments grazing spheres, coincident and far tiny spheres.

#include "trace/queries/light_walk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/same_bits.h"
#include "trace/accelerated_scene.h"
#include "trace/batches/light_walk_batch.h"
#include "trace/hierarchy/sphere_bvh.h"
#include "trace/hierarchy/wide_bvh.h"
#include "trace/picture/intersect.h"
#include "trace/picture/light_terms.h"
#include "trace/picture/reference_trace.h"
#include "trace/picture/shading.h"
#include "trace/queries/camera_rows.h"
#include "trace/random_scenes.h"
#include "trace/test_scenes.h"

namespace tavelorn {
namespace {

using testing::Rng;
using testing::same_bits;
using testing::SceneKind;
using testing::sphere;

// The hierarchy the accelerated scene builds over a scene of spheres only.
struct Walkable {
    SphereBvh bvh;
    WideBvh wide;
    BvhPadding padding;
};

Walkable walkable(const Scene& scene) {
    std::vector<BvhSphere> spheres;
    for (std::uint32_t i = 0; i < scene.spheres.size(); ++i) {
        const Sphere& s = scene.spheres[i];
        spheres.push_back(BvhSphere{s.center, s.radius, i});
    }
    Walkable w;
    w.bvh = SphereBvh::build(std::span<const BvhSphere>(spheres));
    w.wide = WideBvh::collapse(w.bvh);
    w.padding = make_padding(w.bvh);
    return w;
}

// The shadow ray the shader makes at point with the given normal toward light.
void shadow_ray(Vec3 point, Vec3 normal, Vec3 light, LightShadowRays& rays, int i) {
    const Vec3 to_light = sub(light, point);
    double d2 = dot(to_light, to_light);
    if (!(d2 > shading::kLightDistanceFloor)) d2 = shading::kLightDistanceFloor;
    const double dist = std::sqrt(d2);
    rays.origin[i] = add(point, scale(normal, shading::kSurfaceOffset));
    rays.direction[i] = scale(to_light, 1.0 / dist);
    rays.limit[i] = dist - shading::kShadowTolerance;
}

bool list_scan_blocks(const Scene& scene, const LightShadowRays& rays, int i) {
    const std::optional<double> t =
        nearest_hit_distance(scene, Ray{rays.origin[i], rays.direction[i]});
    return t && *t < rays.limit[i];
}

// Walks the eight rays toward light and checks every answered one against the list scan,
// and that each blocker named does block; returns how many rays were answered.
int check_eight(const Scene& scene, const Walkable& w, const LightBoxes& boxes,
                const LightShadowRays& rays, const std::string& what) {
    std::uint32_t blocked = 0;
    std::uint32_t blockers[kEightRays];
    const std::uint32_t answered =
        blocked_toward_light(boxes, w.bvh, rays, (1u << kEightRays) - 1, blocked, blockers);
    EXPECT_EQ(blocked & ~answered, 0u) << what;
    int count = 0;
    for (int i = 0; i < kEightRays; ++i) {
        if ((answered >> i & 1) == 0) continue;
        ++count;
        const bool want = list_scan_blocks(scene, rays, i);
        const bool got = (blocked >> i & 1) != 0;
        EXPECT_EQ(got, want) << what << ", ray " << i << ": "
                             << testing::ray_source(Ray{rays.origin[i], rays.direction[i]})
                             << " limit " << rays.limit[i];
        if (got) {
            const Sphere& s = scene.spheres[blockers[i]];
            const std::optional<double> t =
                sphere_distance(Ray{rays.origin[i], rays.direction[i]}, s);
            EXPECT_TRUE(t && *t < rays.limit[i]) << what << ", blocker of ray " << i;
        }
    }
    return count;
}

// A point on sphere s and its outward normal, as a hit record gives them; on the rim as
// seen from light where rim is set.
void point_on(const Sphere& s, Vec3 light, bool rim, Rng& rng, Vec3& point, Vec3& normal) {
    Vec3 u = rng.direction();
    if (rim) {
        const Vec3 axis = normalize(sub(light, s.center));
        if (std::isfinite(axis.x)) u = normalize(sub(u, scale(axis, dot(u, axis))));
        if (!std::isfinite(u.x)) u = rng.direction();
    }
    point = add(s.center, scale(u, s.radius));
    normal = normalize(sub(point, s.center));
}

enum class LightPlace { kFree, kInsideASphere, kOnASurface, kOnABoxFace, kFarAway };

Vec3 place_light(LightPlace place, const Scene& scene, Rng& rng) {
    const Sphere& s = scene.spheres[rng.below(scene.spheres.size())];
    switch (place) {
        case LightPlace::kFree:
            return add(s.center, scale(rng.in_box(1.0), 20.0));
        case LightPlace::kInsideASphere:
            return add(s.center, scale(rng.in_box(1.0), 0.5 * s.radius));
        case LightPlace::kOnASurface:
            return add(s.center, scale(rng.direction(), s.radius));
        case LightPlace::kOnABoxFace:
            return {s.center.x + s.radius, s.center.y + rng.between(-1.0, 1.0) * s.radius,
                    s.center.z};
        case LightPlace::kFarAway:
            return add(s.center, scale(rng.direction(), 1e4));
    }
    return s.center;
}

struct PlaceCase {
    LightPlace place;
    const char* name;
};

const PlaceCase kPlaces[] = {
    {LightPlace::kFree, "free"},
    {LightPlace::kInsideASphere, "inside_a_sphere"},
    {LightPlace::kOnASurface, "on_a_surface"},
    {LightPlace::kOnABoxFace, "on_a_box_face"},
    {LightPlace::kFarAway, "far_away"},
};

class LightWalk : public ::testing::TestWithParam<PlaceCase> {};

INSTANTIATE_TEST_SUITE_P(Places, LightWalk, ::testing::ValuesIn(kPlaces),
                         [](const auto& info) { return std::string(info.param.name); });

// Random scenes of spheres; eight hit points on neighbouring spheres (or on one sphere, or
// on the rims the light sees), their shadow rays toward a light placed as the case says.
TEST_P(LightWalk, EachAnsweredRayGetsTheListScansAnswer) {
    if (widest_lane_width() != LaneWidth::kFour) GTEST_SKIP() << "no four-lane support";
    std::uint64_t seed = 100 * static_cast<std::uint64_t>(GetParam().place);
    int answered = 0;
    for (const SceneKind kind : testing::kSceneKinds) {
        for (const std::size_t count : {std::size_t{60}, std::size_t{2000}}) {
            ++seed;
            Scene scene = random_scene(kind, seed, count);
            // Spheres the hierarchy holds, and nothing else.
            scene.planes.clear();
            std::erase_if(scene.spheres, [](const Sphere& sphere) {
                return !fits_hierarchy(sphere) || !(std::abs(sphere.radius) > 0.0);
            });
            if (scene.spheres.size() < 20) continue;
            const Walkable w = walkable(scene);
            Rng rng(seed);
            for (int light_count = 0; light_count < 8; ++light_count) {
                const Vec3 light = place_light(GetParam().place, scene, rng);
                const LightBoxes boxes(w.wide, w.padding, light);
                if (boxes.empty()) continue;
                for (int packet = 0; packet < 40; ++packet) {
                    LightShadowRays rays;
                    const std::size_t first = rng.below(scene.spheres.size());
                    const bool one_sphere = rng.chance(0.3);
                    const bool rim = rng.chance(0.5);
                    for (int i = 0; i < kEightRays; ++i) {
                        const std::size_t k =
                            one_sphere ? first : (first + i) % scene.spheres.size();
                        Vec3 point;
                        Vec3 normal;
                        point_on(scene.spheres[k], light, rim, rng, point, normal);
                        shadow_ray(point, normal, light, rays, i);
                    }
                    answered += check_eight(
                        scene, w, boxes, rays,
                        testing::scene_kind_name(kind) + " seed " + std::to_string(seed));
                }
            }
        }
    }
    // The walk, not the callers' fallback, answered most of these rays.
    EXPECT_GT(answered, 1000);
}

// Hand-made scenes, each with eight shadow rays that would break a box test that is merely
// exact: among fillers that force a hierarchy.
TEST(LightWalkCases, HardScenesMatchTheListScan) {
    if (widest_lane_width() != LaneWidth::kFour) GTEST_SKIP() << "no four-lane support";
    struct Case {
        std::string name;
        std::vector<SceneObject> objects;
        Vec3 light;
        // The hit points: the points of object 0 nearest to these, all on one side of the
        // light along every axis, so that the eight walk together.
        std::vector<Vec3> points;
    };
    std::vector<Case> cases;
    // Segments that graze a unit sphere at (0, 0, 0): hit points below it, the light above,
    // each segment passing its rim within rounding.
    {
        Case c{
            "grazing_segments", {sphere({1, 0, -21}, 1), sphere({0, 0, 0}, 1)}, {1, 0, 20}, {}};
        for (int i = 0; i < kEightRays; ++i) c.points.push_back({1.0 + (i + 1) * 1e-9, 0, -20});
        cases.push_back(c);
    }
    // Coincident spheres between the points and the light.
    {
        Case c{"coincident_spheres", {sphere({0, 0, -4}, 1)}, {0, 0, 10}, {}};
        for (int k = 0; k < 6; ++k) c.objects.push_back(sphere({0.3, 0, 3}, 0.5));
        for (int i = 0; i < kEightRays; ++i) c.points.push_back({0.1 * (i + 1), 0, -3});
        cases.push_back(c);
    }
    // A tiny sphere far off, which the sphere test hits well outside its box.
    {
        Case c{"far_tiny_sphere",
               {sphere({0, 0, 0}, 1), sphere({8e4, 1e-3, 0}, 1e-4)},
               {1.6e5, 0, 0},
               {}};
        for (int i = 0; i < kEightRays; ++i) c.points.push_back({1, (i + 1) * 1e-4, 0});
        cases.push_back(c);
    }
    // The light inside a sphere and on a box face of another.
    {
        Case c{"light_inside_a_sphere",
               {sphere({0, 0, 0}, 1), sphere({0, 0, 6}, 2)},
               {0, 0, 6},
               {}};
        for (int i = 0; i < kEightRays; ++i) c.points.push_back({0.1 * (i + 1), 0, 1});
        cases.push_back(c);
        Case f{
            "light_on_a_box_face", {sphere({0, 0, 0}, 1), sphere({0, 0, 6}, 2)}, {2, 0, 6}, {}};
        for (int i = 0; i < kEightRays; ++i) f.points.push_back({0.1 * (i + 1), 0, 1});
        cases.push_back(f);
    }
    for (Case& c : cases) {
        std::vector<SceneObject> objects = c.objects;
        for (int k = 0; k < 60; ++k) {
            objects.push_back(sphere({-50.0 - k, 40.0 + (k % 7), -30.0 + (k % 5)}, 0.4));
        }
        const Scene scene = testing::scene_of(objects, {}, Camera{});
        const Walkable w = walkable(scene);
        const LightBoxes boxes(w.wide, w.padding, c.light);
        ASSERT_FALSE(boxes.empty()) << c.name;
        LightShadowRays rays;
        const Sphere& s = scene.spheres[0];
        for (int i = 0; i < kEightRays; ++i) {
            // The point on sphere 0 nearest to the given one, and its normal.
            const Vec3 normal = normalize(sub(c.points[i], s.center));
            const Vec3 point = add(s.center, scale(normal, s.radius));
            shadow_ray(point, normal, c.light, rays, i);
        }
        EXPECT_EQ(check_eight(scene, w, boxes, rays, c.name), kEightRays) << c.name;
    }
}

// The accelerated scene's eight rays toward a light, against the list scan: rays the walk
// answers, and those it leaves to the one-by-one queries (origins far off, directions of
// mixed signs, aimed beside the light), among spheres and below a ground plane, with the
// blocker remembered from packet to packet.
TEST(LightWalkCases, AcceleratedSceneAnswersEveryRayAsTheListScan) {
    if (widest_lane_width() != LaneWidth::kFour) GTEST_SKIP() << "no four-lane support";
    std::vector<SceneObject> objects = {testing::plane({0, 0, -1}, {0, 0, 1})};
    for (int x = -5; x <= 5; ++x) {
        for (int y = -5; y <= 5; ++y) objects.push_back(sphere({x * 1.0, y * 1.0, 0}, 0.4));
    }
    const Scene scene = testing::scene_of(
        objects, {testing::white_light({0.3, 0.2, 6}, 1), testing::white_light({7, 5, 4}, 1)},
        Camera{});
    const AcceleratedScene fast(scene);
    ASSERT_TRUE(fast.walks_from_lights());
    Rng rng(77);
    int blocked_count = 0;
    for (std::size_t light = 0; light < 2; ++light) {
        std::uint32_t blocker = kNoObject;
        const Vec3 at = fast.shading_lights()[light].position;
        for (int packet = 0; packet < 200; ++packet) {
            LightShadowRays rays;
            const double spread = rng.chance(0.2) ? 1e3 : 6.0;
            // Some packets aim beside the light, which the walk must leave alone.
            const double aside = rng.chance(0.3) ? 0.5 : 0.0;
            const Vec3 near = rng.in_box(spread);
            for (int i = 0; i < kEightRays; ++i) {
                shadow_ray(add(near, rng.in_box(0.3)), rng.direction(),
                           add(at, rng.in_box(aside)), rays, i);
            }
            const std::uint32_t mask = fast.blocked_toward_light(light, rays, 0xff, blocker);
            for (int i = 0; i < kEightRays; ++i) {
                const bool want = list_scan_blocks(scene, rays, i);
                EXPECT_EQ((mask >> i & 1) != 0, want)
                    << "light " << light << ", packet " << packet << ", ray " << i;
                blocked_count += want ? 1 : 0;
            }
        }
    }
    EXPECT_GT(blocked_count, 100);
}

// Whole batches of camera rays shaded with their shadow rays walked from the lights,
// against the list scan's trace, on random scenes of every kind with two to four lights.
TEST(LightWalkCases, LightWalkBatchesMatchTheListScansColours) {
    if (widest_lane_width() != LaneWidth::kFour) GTEST_SKIP() << "no four-lane support";
    std::uint64_t seed = 900;
    int served = 0;
    for (const SceneKind kind : testing::kSceneKinds) {
        ++seed;
        Scene scene = random_scene(kind, seed, 1500);
        Rng rng(seed);
        scene.lights.resize(std::min<std::size_t>(scene.lights.size(), 4));
        while (scene.lights.size() < 2) {
            scene.lights.push_back(testing::white_light(rng.in_box(20.0), 0.8));
        }
        const AcceleratedScene fast(scene);
        const ShadowMemo memo(fast);
        if (!serves_light_walk_batches(memo)) continue;
        ++served;
        for (const std::size_t count : {std::size_t{61}, kMaxCameraBatch}) {
            const std::vector<Vec3> directions = testing::row_directions(rng, count);
            std::vector<double> channels(3 * count);
            trace_light_walk_batch(memo, scene.camera.position, directions.data(), count,
                                   channels.data());
            testing::expect_list_scan_colours(scene, directions, channels,
                                              testing::scene_kind_name(kind));
        }
    }
    EXPECT_GT(served, 2);
}

}  // namespace
}  // namespace tavelorn
