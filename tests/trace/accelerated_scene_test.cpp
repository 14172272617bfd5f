#include "trace/accelerated_scene.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/same_bits.h"
#include "test_scenes.h"
#include "trace/picture/reference_trace.h"

namespace tavelorn {
namespace {

using testing::matte;
using testing::plane;
using testing::sphere;
using testing::white_light;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

using testing::same_bits;

Scene scene_of(const std::vector<SceneObject>& objects, std::vector<PointLight> lights = {}) {
    if (lights.empty()) lights.push_back(white_light({4, 0, 5}, 450));
    return testing::scene_of(objects, std::move(lights), testing::camera(1, 1));
}

// The lane widths this processor runs.
std::vector<LaneWidth> lane_widths() {
    if (widest_lane_width() == LaneWidth::kFour) return {LaneWidth::kTwo, LaneWidth::kFour};
    return {LaneWidth::kTwo};
}

// The nearest hit, the shadow decision at and just beyond its distance, and the traced
// colour must all be the list scan's, for every lane width and with remembered blockers.
void expect_same_answers(const Scene& scene, const Ray& ray) {
    const std::optional<HitRecord> want = nearest_hit(scene, ray);
    const Vec3 want_colour = trace(scene, ray, 0);
    for (const LaneWidth lanes : lane_widths()) {
        SCOPED_TRACE(lanes == LaneWidth::kFour ? "four lanes" : "two lanes");
        const AcceleratedScene fast(scene, lanes);
        const ShadowMemo memo(fast);
        const std::optional<HitRecord> got = fast.nearest_hit(ray);
        ASSERT_EQ(got.has_value(), want.has_value());
        if (want) {
            EXPECT_TRUE(same_bits(got->distance, want->distance));
            EXPECT_TRUE(same_bits(got->point, want->point));
            EXPECT_TRUE(same_bits(got->normal, want->normal));
            EXPECT_TRUE(same_bits(got->material.color, want->material.color));
            for (const double limit : {want->distance, std::nextafter(want->distance, kInf)}) {
                EXPECT_EQ(fast.hit_nearer_than(ray, limit), want->distance < limit);
                // Twice: the second time the memo tries the remembered blocker first.
                if (memo.shading_lights().empty()) continue;
                EXPECT_EQ(memo.hit_nearer_than(ray, limit, 0), want->distance < limit);
                EXPECT_EQ(memo.hit_nearer_than(ray, limit, 0), want->distance < limit);
            }
        }
        EXPECT_TRUE(same_bits(trace(fast, ray, 0), want_colour));
        EXPECT_TRUE(same_bits(trace(memo, ray, 0), want_colour));
    }
}

struct ListScanCase {
    const char* name;
    Scene scene;
};

// Every non-finite number of a light or the camera, and every such coordinate beyond
// 1e30, sends the scene to the list scan.
std::vector<ListScanCase> list_scan_cases() {
    Scene nan_camera = scene_of({sphere({5, 0, 0}, 1)});
    nan_camera.camera.position.y = kNaN;
    Scene far_camera = scene_of({sphere({5, 0, 0}, 1)});
    far_camera.camera.position.x = -1e31;
    Scene nan_fov = scene_of({sphere({5, 0, 0}, 1)});
    nan_fov.camera.field_of_view = kNaN;
    return {
        {"nan_light_position", scene_of({}, {white_light({kNaN, 0, 0}, 1)})},
        {"huge_light_position", scene_of({}, {white_light({0, 0, 1e31}, 1)})},
        {"infinite_intensity", scene_of({}, {white_light({0, 0, 0}, kInf)})},
        {"nan_light_colour", scene_of({}, {PointLight{{0, 0, 0}, 1, {1, kNaN, 1}}})},
        {"nan_camera_position", nan_camera},
        {"far_camera", far_camera},
        {"nan_field_of_view", nan_fov},
    };
}

TEST(AcceleratedScene, NonFiniteOrHugeLightsAndCamerasUseTheListScan) {
    for (const ListScanCase& c : list_scan_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(fits_accelerated_tracing(c.scene));
        EXPECT_TRUE(AcceleratedScene(c.scene).uses_list_scan());
    }
}

struct OutlierCase {
    const char* name;
    SceneObject object;
    bool kept_apart;  // false: only the material is odd, and the object stays in place
};

std::vector<OutlierCase> outlier_cases() {
    const auto with_material = [](Material m) { return sphere({5, 0.3, 0.2}, 1, m); };
    Material inf_specular = matte();
    inf_specular.specular = kInf;
    Material nan_shininess = matte();
    nan_shininess.shininess = kNaN;
    const Vec3 n = normalize({1, 0.5, 0.25});
    return {
        {"nan_sphere_centre", sphere({kNaN, 0, 0}, 1), true},
        {"infinite_radius", sphere({5, 0, 0}, kInf), true},
        {"infinite_centre", sphere({-kInf, 0, 0}, 1), true},
        {"huge_radius", sphere({5, 0, 0}, 2e30), true},
        {"just_beyond_the_range", sphere({5, 0, 0}, std::nextafter(1e30, kInf)), true},
        {"huge_centre", sphere({0, -2e30, 0}, 1), true},
        {"largest_number", sphere({std::numeric_limits<double>::max(), 0, 0}, 1e300), true},
        {"nan_plane_point", plane({kNaN, 0, 0}, n), true},
        {"negative_nan_plane_point", plane({-kNaN, 0, 0}, n), true},
        {"infinite_plane_normal", plane({6, 0, 0}, {kInf, 0, 0}), true},
        {"nan_plane_normal", plane({6, 0, 0}, {0, 0, kNaN}), true},
        {"huge_plane_point", plane({1e31, 0, 0}, n), true},
        {"nan_colour", with_material(matte({kNaN, 0, 0})), false},
        {"infinite_colour", with_material(matte({0, kInf, 0})), false},
        {"infinite_specular", with_material(inf_specular), false},
        {"nan_shininess", with_material(nan_shininess), false},
    };
}

// A field of ordinary spheres, enough for a hierarchy of several levels, around the
// rays of expect_same_answers.
std::vector<SceneObject> sphere_field() {
    std::vector<SceneObject> objects;
    for (int i = 0; i < 60; ++i) {
        objects.push_back(
            sphere({3.0 + (i % 10) * 1.5, (i / 10) * 0.9 - 2.5, (i % 3) * 0.8}, 0.5));
    }
    return objects;
}

// An object with an odd number, anywhere in the list, leaves the rest accelerated; the
// answers stay the list scan's, ties and all.
TEST(AcceleratedScene, OutliersAreKeptApartAndAnswerAsTheListScanDoes) {
    const Ray rays[] = {{{0, 0, 0}, {1, 0, 0}},
                        {{0, 0, 0}, normalize({1, 0.2, 0.1})},
                        {{0, 0, 0}, normalize({1, -0.3, 0.05})},
                        {{20, 0, 0}, {-1, 0, 0}},
                        {{0, 0, 0}, {0, 0, 1}}};
    for (const OutlierCase& c : outlier_cases()) {
        for (const std::size_t at : {std::size_t{0}, std::size_t{25}, std::size_t{60}}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
            std::vector<SceneObject> objects = sphere_field();
            objects.insert(objects.begin() + static_cast<std::ptrdiff_t>(at), c.object);
            const Scene scene =
                scene_of(objects, {white_light({4, 0, 5}, 450), white_light({0, 2, 0}, 0.0)});
            const AcceleratedScene fast(scene);
            ASSERT_FALSE(fast.uses_list_scan());
            EXPECT_EQ(fast.outliers().empty(), !c.kept_apart);
            EXPECT_FALSE(fast.scans_spheres());
            for (const Ray& ray : rays) expect_same_answers(scene, ray);
        }
    }
}

// Spheres far below every regression ray, listed last: enough of them that the scene is
// searched through its hierarchy, not scanned.
std::vector<SceneObject> with_filler(std::vector<SceneObject> objects) {
    for (int i = 0; i < 40; ++i) objects.push_back(sphere({i * 3.0, 0, -5000}, 1));
    return objects;
}

// Huge spheres overlapping each other: every ray enters nearly every box, so the spheres
// are scanned; from inside them all and from far outside the answers stay the list scan's.
TEST(AcceleratedScene, HugeOverlappingSpheresAreScannedAndAnswerAsTheListScanDoes) {
    std::vector<SceneObject> objects;
    for (int i = 0; i < 200; ++i) {
        const double r = 1e5 + 4321.0 * i;
        objects.push_back(
            sphere({(i % 7) * 25.0 - 75, (i % 5) * 30.0 - 60, (i % 3) * 40.0 - 40}, r,
                   matte({i / 200.0, 0.5, 0.5})));
    }
    const Scene scene = scene_of(objects, {white_light({50, 30, 40}, 2500)});
    const Ray rays[] = {{{0, 0, 0}, {1, 0, 0}},
                        {{0, 0, 0}, normalize({-0.3, 1, 0.2})},
                        {{-3e6, 0, 0}, {1, 0, 0}},
                        {{-3e6, 2e5, -1e5}, normalize({1, -0.05, 0.03})}};
    for (const LaneWidth lanes : lane_widths()) {
        EXPECT_TRUE(AcceleratedScene(scene, lanes).scans_spheres());
    }
    for (const Ray& ray : rays) expect_same_answers(scene, ray);
}

// Both hit the ray at exactly 4: the earlier object wins whichever of the two is the
// outlier, and the outlier's infinite distance loses to every finite one.
TEST(AcceleratedScene, OutliersMergeWithTheHierarchyByListOrder) {
    const Vec3 x{1, 0, 0};
    const Material red = matte({1, 0, 0});
    struct Case {
        const char* name;
        std::vector<SceneObject> objects;
        Vec3 colour;  // of the winner
    };
    // A plane at x = 4 with a huge coordinate that the test multiplies by zero: kept apart,
    // yet hit at exactly 4.
    const SceneObject huge_plane = plane({4, 2e30, 0}, {1, 0, 0}, red);
    const std::vector<Case> cases = {
        // Every sphere comes before every plane, so an outlier listed first among the
        // objects that tie is a plane before a plane.
        {"outlier_plane_first", {huge_plane, plane({4, 0, 0}, {1, 0, 0})}, {1, 0, 0}},
        {"sphere_first", {sphere({5, 0, 0}, 1), huge_plane}, {0.2, 0.2, 0.2}},
        {"infinite_radius_loses",
         {sphere({5, 0, 0}, kInf, red), sphere({5, 0, 0}, 1)},
         {0.2, 0.2, 0.2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scene scene = scene_of(with_filler(c.objects));
        const AcceleratedScene fast(scene);
        ASSERT_FALSE(fast.outliers().empty());
        const std::optional<HitRecord> hit = fast.nearest_hit(Ray{{0, 0, 0}, x});
        ASSERT_TRUE(hit.has_value());
        EXPECT_EQ(hit->distance, 4.0);
        EXPECT_TRUE(same_bits(hit->material.color, c.colour));
        expect_same_answers(scene, Ray{{0, 0, 0}, x});
    }
}

TEST(AcceleratedScene, FiniteScenesAtTheMagnitudeLimitAreAccelerated) {
    const Scene scene =
        scene_of({sphere({1e30, -1e30, 0}, 1e30), plane({0, 0, -1e30}, {0, 0, 1})},
                 {white_light({1e30, 0, 0}, 1)});
    EXPECT_TRUE(fits_accelerated_tracing(scene));
    EXPECT_FALSE(AcceleratedScene(scene).uses_list_scan());
}

// A plane holding a negative NaN gives a NaN distance that sorts after every number, as
// any NaN distance does: it neither blocks the light nor hides the sphere in the way, in
// the list scan as in the accelerated scene.
TEST(AcceleratedScene, NegativeNanPlaneHidesNoBlocker) {
    const Scene scene = scene_of(
        {sphere({5, 0, 0}, 1), sphere({2, 0, 2}, 0.5), plane({-kNaN, 0, 0}, {1, 0, 0})},
        {white_light({0, 0, 4}, 32)});
    const AcceleratedScene fast(scene);
    const Ray shadow_ray{{0, 0, 0}, normalize({1, 0, 1})};
    EXPECT_TRUE(fast.hit_nearer_than(shadow_ray, 5.0));
    const std::optional<double> nearest = nearest_hit_distance(scene, shadow_ray);
    ASSERT_TRUE(nearest.has_value());
    EXPECT_LT(*nearest, 5.0);
    // With the sphere gone only the NaN plane is hit, and it blocks nothing.
    const Scene open = scene_of({sphere({5, 0, 0}, 1), plane({-kNaN, 0, 0}, {1, 0, 0})},
                                {white_light({0, 0, 4}, 32)});
    EXPECT_FALSE(AcceleratedScene(open).hit_nearer_than(shadow_ray, 5.0));
    expect_same_answers(scene, Ray{{0, 0, 0}, {1, 0, 0}});
    expect_same_answers(scene, shadow_ray);
}

// Rays beyond the range the box padding is proven for are answered by the list scan: a
// direction longer than unit length puts the sphere test's hit points outside the sphere.
// Rays from a NaN or infinite origin can hit no finite sphere and test only the rest.
TEST(AcceleratedScene, RaysOutsideTheProvenRangeAnswerAsTheListScanDoes) {
    struct Case {
        const char* name;
        Ray ray;
        bool fits;
    };
    const Case cases[] = {
        {"unit", {{0, 0, 0}, {1, 0, 0}}, true},
        {"short", {{0, 0, 0}, {0.25, 0, 0}}, true},
        {"zero", {{0, 0, 0}, {0, 0, 0}}, true},
        {"long", {{0, 0, 0}, {2, 0, 0}}, false},
        {"nan_direction", {{0, 0, 0}, {kNaN, 0, 0}}, false},
        {"infinite_direction", {{0, 0, 0}, {0, kInf, 0}}, false},
        {"far_origin", {{0, 0, 1e61}, {1, 0, 0}}, false},
        {"nan_origin", {{0, kNaN, 0}, {1, 0, 0}}, false},
        {"negative_nan_origin", {{-kNaN, 0, 0}, {0, 0, -1}}, false},
        {"infinite_origin", {{-kInf, 0, 0}, normalize({1, 0, -0.5})}, false},
        {"infinite_origin_above", {{3, 0, kInf}, {0, 0, -1}}, false},
        {"infinite_origin_nan_direction", {{3, 0, kInf}, {kNaN, 0, -1}}, false},
    };
    // Spheres spread out so that the hierarchy has several levels; then with planes, which
    // rays from non-finite origins still hit (at NaN or infinite distances), one of them
    // kept apart.
    std::vector<SceneObject> objects;
    for (int i = 0; i < 40; ++i) {
        objects.push_back(sphere({3.0 + i * 2.5, (i % 5) * 0.7, 0}, 1));
    }
    std::vector<SceneObject> with_planes = objects;
    with_planes.insert(with_planes.begin() + 7, plane({0, 0, -3}, {0, 0, 1}));
    with_planes.push_back(plane({0, -kNaN, 5}, {0, 0, 1}));
    with_planes.push_back(plane({0, 0, 6}, {0, 0, -1}));
    for (const Scene& scene : {scene_of(objects), scene_of(with_planes)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(AcceleratedScene::fits_fast_queries(c.ray), c.fits);
            expect_same_answers(scene, c.ray);
        }
    }
}

// A light of intensity 0 adds nothing and is dropped, unless some material's shininess
// lies outside the reader's range: pow(0, -1) is infinite, and 0 * inf puts a NaN into
// the sums exactly when the light is not blocked.
TEST(AcceleratedScene, DarkLightsAreDroppedOnlyWhereThatChangesNothing) {
    const std::vector<PointLight> lights = {
        white_light({0, 0, 0}, 16), white_light({0, 0, 4}, 0.0), white_light({0, 3, 0}, -0.0)};
    const Scene ordinary = scene_of({sphere({5, 0, 0}, 1)}, lights);
    EXPECT_EQ(AcceleratedScene(ordinary).shading_lights().size(), 1u);
    expect_same_answers(ordinary, Ray{{0, 0, 0}, {1, 0, 0}});

    Material odd = matte();
    odd.specular = 0.5;
    odd.shininess = -1.0;
    const Scene unusual = scene_of({sphere({5, 0, 0}, 1, odd)}, lights);
    EXPECT_EQ(AcceleratedScene(unusual).shading_lights().size(), 3u);
    expect_same_answers(unusual, Ray{{0, 0, 0}, {1, 0, 0}});
    expect_same_answers(unusual, Ray{{0, 0, 0}, normalize({1, 0.1, -0.1})});
}

TEST(AcceleratedScene, EmptySceneSeesTheSky) {
    const Scene scene = scene_of({});
    const AcceleratedScene fast(scene);
    EXPECT_FALSE(fast.uses_list_scan());
    EXPECT_FALSE(fast.nearest_hit(Ray{{0, 0, 0}, {1, 0, 0}}).has_value());
    expect_same_answers(scene, Ray{{0, 0, 0}, {0, 0, 1}});
}

// Cases that once broke, or would break, a traversal; each pairs a scene with one ray.
struct RegressionCase {
    std::string name;
    std::vector<SceneObject> objects;
    Ray ray;
};

std::vector<RegressionCase> regression_cases() {
    std::vector<RegressionCase> cases;
    // The sphere test reports a hit on this sphere of radius 1e-4, 80,000 units away,
    // although the ray passes 20 radii from its centre: the cancellation in the
    // discriminant puts the hit point 19 radii outside the sphere's box. An exact box test
    // (or one widened by ulps) misses the box and loses the hit.
    cases.push_back(
        {"false_hit_far_outside_the_box",
         {sphere({0x1.3a8d4c76c0662p+16, 0x1.4219e7e62545cp+6, 0x1.4218e1c14816ap+7}, 0.0001)},
         Ray{{0, 0, 0}, {0x1.ffffac1d3e7a3p-1, 0x1.0624b23c07699p-10, 0x1.0624b23c07699p-9}}});
    // Along an edge shared by the boxes of touching lattice spheres, with signed zeros
    // in the direction.
    {
        std::vector<SceneObject> lattice;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                lattice.push_back(sphere({double(i), double(j), 0}, 0.5));
        }
        cases.push_back(
            {"along_shared_box_edge", lattice, Ray{{-0.5, -0.0, 0.5}, {1, 0, -0.0}}});
        // Along the face two spheres' boxes share, grazing both where they touch: a tie.
        cases.push_back({"along_shared_box_face", lattice, Ray{{0.5, -1, 0}, {-0.0, 1, 0}}});
    }
    // Coincident spheres: the first in the list wins, wherever the hierarchy puts it.
    {
        std::vector<SceneObject> copies;
        for (int i = 0; i < 12; ++i) {
            copies.push_back(sphere({5, 0, 0}, 1, matte({i / 12.0, 0, 0})));
            copies.push_back(sphere({5, 3.0 + i, 0}, 1));
        }
        cases.push_back({"coincident_spheres", copies, Ray{{0, 0, 0}, {1, 0, 0}}});
    }
    // A plane tangent to a sphere where the ray meets both at distance 4: the sphere,
    // earlier in the list, wins; the plane listed first wins the other way round.
    cases.push_back({"plane_tangent_to_sphere",
                     {sphere({5, 0, 0}, 1), sphere({9, 2, 0}, 1), plane({4, 0, 0}, {1, 0, 0})},
                     Ray{{0, 0, 0}, {1, 0, 0}}});
    cases.push_back({"plane_first_tangent_to_sphere",
                     {plane({4, 0, 0}, {1, 0, 0}), sphere({5, 0, 0}, 1), sphere({9, 2, 0}, 1)},
                     Ray{{0, 0, 0}, {1, 0, 0}}});
    // From the centre of nested spheres: the innermost shell is hit first.
    cases.push_back({"inside_nested_spheres",
                     {sphere({1, 1, 1}, 4), sphere({1, 1, 1}, 2), sphere({1, 1, 1}, 1),
                      sphere({1, 1, 1}, 0.0001)},
                     Ray{{1, 1, 1}, normalize({1, 2, 3})}});
    // Grazing: disc is exactly 0 at the top of the sphere.
    cases.push_back({"grazing_the_top",
                     {sphere({2, 0, 1}, 1), sphere({2, 0, -1}, 1), sphere({6, 0, 0}, 0.5)},
                     Ray{{0, 0, 0}, {1, 0, 0}}});
    return cases;
}

TEST(AcceleratedScene, RegressionCasesMatchTheListScan) {
    for (const RegressionCase& c : regression_cases()) {
        SCOPED_TRACE(c.name);
        const Scene scene = scene_of(with_filler(c.objects));
        ASSERT_FALSE(AcceleratedScene(scene).uses_list_scan());
        ASSERT_FALSE(AcceleratedScene(scene).scans_spheres());
        ASSERT_TRUE(nearest_hit(scene, c.ray).has_value());
        expect_same_answers(scene, c.ray);
    }
}

// Documents the first regression case: the list scan's hit lies far outside the box.
TEST(AcceleratedScene, SphereTestCanHitOutsideTheSpheresBox) {
    const RegressionCase c = regression_cases().front();
    const Sphere& s = std::get<Sphere>(c.objects.front());
    const std::optional<HitRecord> hit = intersect(c.ray, c.objects.front());
    ASSERT_TRUE(hit.has_value());
    EXPECT_GT(std::abs(hit->point.z - s.center.z), 10 * s.radius);
}

}  // namespace
}  // namespace tavelorn
