// Costs of the accelerated queries: the two-lane sphere and box tests, nearest and any-hit
// traversal of a 10,000-sphere field, building the hierarchy over 100,000 spheres, and
// the byte encoding, with the list scan alongside where it can keep up.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "scene/scene.h"
#include "trace/accelerated_scene.h"
#include "trace/hierarchy/sphere_bvh.h"
#include "trace/picture/camera.h"
#include "trace/picture/intersect.h"
#include "trace/picture/reference_trace.h"
#include "trace/queries/bvh_traversal.h"

namespace tavelorn {
namespace {

// A repeatable hash of an integer to [0, 1).
double jitter(std::uint64_t i) {
    // The unsigned products wrap modulo 2^64, which is well defined. The last shift by 11 keeps 53
    // bits, as many as a double holds exactly, so the largest result is 1 - 2^-53 and 1 is not
    // reached.
    std::uint64_t z = i * 0x9e37'79b9'7f4a'7c15ULL + 0x632b'e59b'd9b4'e019ULL;
    z = (z ^ (z >> 30)) * 0xbf58'476d'1ce4'e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d0'49bb'1331'11ebULL;
    return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1p-53;
}

// The field passes 0.3 for its spheres and 0.1 for the plane, so a hit on either one reflects
// something.
Material grey(double reflectivity) {
    return Material{.color = {0.6, 0.6, 0.6},
                    .reflectivity = reflectivity,
                    .specular = 0.65,
                    .shininess = 72.0};
}

// side x side spheres on a jittered grid over a ground plane, three lights, the camera
// above the near edge looking across the field.
Scene sphere_field(int side) {
    Scene scene;
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            const auto k = static_cast<std::uint64_t>(i * side + j);
            const double radius = 0.25 + 0.2 * jitter(3 * k + 2);
            const Vec3 center{i + 0.5 * jitter(3 * k), (j - side / 2) + 0.5 * jitter(3 * k + 1),
                              radius};
            scene.spheres.push_back(
                Sphere{.center = center, .radius = radius, .material = grey(0.3)});
        }
    }
    scene.planes.push_back(
        Plane{.point = {0, 0, 0}, .normal = {0, 0, 1}, .material = grey(0.1)});
    scene.lights = {PointLight{{-5, 20, 30}, 900, {1, 1, 1}},
                    PointLight{{side * 0.5, -10, 12}, 400, {1, 0.9, 0.8}},
                    PointLight{{side * 1.0, 15, 20}, 600, {0.8, 0.9, 1}}};
    scene.camera =
        Camera{.width = 1920, .height = 1080, .field_of_view = 50, .position = {-8, 0, 6}};
    return scene;
}

// Camera rays over a coarse grid of the image.
std::vector<Ray> camera_rays(const Scene& scene, int columns, int rows) {
    const CameraValues values = make_camera_values(scene.camera);
    std::vector<Ray> rays;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // Multiplying before dividing keeps the integer steps even: 64 columns over 1920
            // pixels give x = 0, 30, up to 1890, and 36 rows over 1080 give y = 0, 30, up to 1050.
            const auto x = static_cast<std::uint64_t>(c) * scene.camera.width / columns;
            const auto y = static_cast<std::uint64_t>(r) * scene.camera.height / rows;
            rays.push_back(primary_ray(scene.camera, values, x, y));
        }
    }
    return rays;
}

// The static is built on the first call and then shared. The benchmarks that use it call this
// before their timed loops, so creating the spheres is not measured.
const Scene& field() {
    static const Scene scene = sphere_field(100);
    return scene;
}

void BM_SphereDistanceScalar(benchmark::State& state) {
    Ray ray{{0, 0, 0}, normalize({1.0, 0.01, 0.02})};
    Vec3 center{5.0, 0.2, -0.1};
    for (auto _ : state) {
        // Handing the inputs over as modifiable makes the compiler assume they changed, so it
        // cannot compute the distance once and reuse it. The ray passes about 0.25 from the
        // centre, well inside the sphere.
        benchmark::DoNotOptimize(ray);
        benchmark::DoNotOptimize(center);
        benchmark::DoNotOptimize(sphere_distance(ray, center, 1.0));
    }
}
BENCHMARK(BM_SphereDistanceScalar);

// Two spheres per call.
void BM_SpherePair(benchmark::State& state) {
    const Ray ray{{0, 0, 0}, normalize({1.0, 0.01, 0.02})};
    const SphereQuad quad{
        {5.0, 5.5, 6, 7}, {0.2, -0.3, 0, 0}, {-0.1, 0.1, 0, 0}, {1, 0.25, 1, 1}};
    // Made outside the loop, so preparing the ray for two lanes is not part of the measured time.
    const TwoLaneRay lanes(make_query(BvhPadding{}, ray));
    for (auto _ : state) {
        double distance[2];
        benchmark::DoNotOptimize(hit_sphere_pair(quad, 0, lanes, distance));
        benchmark::DoNotOptimize(distance);
    }
    // Counts spheres rather than calls: one iteration here does the work of two scalar iterations.
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_SpherePair);

// Two boxes per call.
void BM_EnterChildren(benchmark::State& state) {
    // The ray enters the first box below at x = 4 and geometrically misses the second: at x = 6 it
    // is already at z = 0.12, above that box's top at z = 0. One call therefore covers both
    // outcomes.
    const Ray ray{{0, 0, 0}, normalize({1.0, 0.01, 0.02})};
    // Low and high planes per axis, the two children side by side.
    const BvhNode node{{4, 6, 5, 8, -1, -2, 1, 2, -1, -3, 1, 0}, {0, 1}};
    const TwoLaneRay lanes(make_query(BvhPadding{}, ray));
    for (auto _ : state) {
        Double2 entry;
        benchmark::DoNotOptimize(enter_children(node, lanes, splat2(100.0), entry));
        benchmark::DoNotOptimize(entry);
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_EnterChildren);

// A first argument other than 4 selects two lanes, so another width needs a case here as well as
// an Arg.
LaneWidth lanes_of(const benchmark::State& state) {
    return state.range(0) == 4 ? LaneWidth::kFour : LaneWidth::kTwo;
}

// Argument: the lane width, 2 or 4.
void BM_NearestHitAccelerated(benchmark::State& state) {
    // Building the hierarchy and the 64 x 36 = 2,304 rays happens before the loop and stays out of
    // the time. One iteration traces the whole set, and the item count turns that into a rate per
    // ray.
    const AcceleratedScene fast(field(), lanes_of(state));
    const std::vector<Ray> rays = camera_rays(field(), 64, 36);
    for (auto _ : state) {
        for (const Ray& ray : rays) benchmark::DoNotOptimize(fast.nearest_hit(ray));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rays.size()));
}
BENCHMARK(BM_NearestHitAccelerated)->Arg(2)->Arg(4);

void BM_NearestHitListScan(benchmark::State& state) {
    // 48 rays instead of 2,304, because a scan of the list costs far more per ray. Compare item
    // rates with the accelerated run, not iteration times.
    const std::vector<Ray> rays = camera_rays(field(), 8, 6);
    for (auto _ : state) {
        for (const Ray& ray : rays) benchmark::DoNotOptimize(nearest_hit(field(), ray));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rays.size()));
}
BENCHMARK(BM_NearestHitListScan);

// Shadow rays from the camera rays' hit points toward the first light.
void BM_AnyHitAccelerated(benchmark::State& state) {
    const AcceleratedScene fast(field(), lanes_of(state));
    struct Shadow {
        Ray ray;
        double limit;
    };
    std::vector<Shadow> shadows;
    for (const Ray& ray : camera_rays(field(), 64, 36)) {
        const std::optional<HitRecord> hit = fast.nearest_hit(ray);
        // Rays that hit nothing give no shadow ray, so the item count below uses shadows.size()
        // and not the number of camera rays.
        if (!hit) continue;
        // Starting slightly off the surface keeps the shadow ray from hitting the very point it
        // leaves.
        const Vec3 origin = add(hit->point, scale(hit->normal, 0.0004));
        const Vec3 to_light = sub(field().lights[0].position, hit->point);
        const double dist = length(to_light);
        // Dividing by dist makes the direction unit length, so the limit is a true distance. It
        // stops just short of the light: a distance of 20 gives 19.9999.
        shadows.push_back({Ray{origin, scale(to_light, 1.0 / dist)}, dist - 0.0001});
    }
    for (auto _ : state) {
        for (const Shadow& s : shadows) {
            benchmark::DoNotOptimize(fast.hit_nearer_than(s.ray, s.limit));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(shadows.size()));
}
BENCHMARK(BM_AnyHitAccelerated)->Arg(2)->Arg(4);

// A whole camera row of the field, shading, shadows and reflections included.
void BM_TraceRowAccelerated(benchmark::State& state) {
    const AcceleratedScene fast(field(), lanes_of(state));
    const Camera& camera = field().camera;
    const CameraValues values = make_camera_values(camera);
    // Row 1080 / 2 + 40 = 580, fixed so that both lane widths trace the same 1,920 pixels.
    const std::uint64_t y = camera.height / 2 + 40;
    for (auto _ : state) {
        for (std::uint64_t x = 0; x < camera.width; ++x) {
            benchmark::DoNotOptimize(trace(fast, primary_ray(camera, values, x, y), 0));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(camera.width));
}
BENCHMARK(BM_TraceRowAccelerated)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

void BM_BuildBvh(benchmark::State& state) {
    std::vector<BvhSphere> spheres;
    const auto count = static_cast<std::uint32_t>(state.range(0));
    for (std::uint32_t i = 0; i < count; ++i) {
        // Centres fill a 1000 x 1000 x 100 box and radii lie in [0.2, 1.2). The values depend on i
        // alone, so runs with different thread counts build from the same spheres.
        spheres.push_back(
            BvhSphere{{1000 * jitter(3 * i), 1000 * jitter(3 * i + 1), 100 * jitter(3 * i + 2)},
                      0.2 + jitter(i + 7),
                      i});
    }
    const auto threads = static_cast<std::size_t>(state.range(1));
    // The result is dropped within the iteration, so releasing it is timed together with the
    // build.
    for (auto _ : state) benchmark::DoNotOptimize(SphereBvh::build(spheres, threads));
    state.SetItemsProcessed(state.iterations() * count);
}
// Arguments: the sphere count, the build threads.
BENCHMARK(BM_BuildBvh)
    ->Args({10'000, 1})
    ->Args({100'000, 1})
    ->Args({100'000, 2})
    ->Unit(benchmark::kMillisecond);

void BM_ChannelToByteRow(benchmark::State& state) {
    std::vector<double> channels(3 * 1920);
    // Spreads the values over [-0.1, 1.1), about a twelfth of them below 0 and a twelfth above 1,
    // so out-of-range input is measured too.
    for (std::size_t i = 0; i < channels.size(); ++i) channels[i] = jitter(i) * 1.2 - 0.1;
    std::vector<std::uint8_t> bytes(channels.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < channels.size(); ++i)
            bytes[i] = channel_to_byte(channels[i]);
        // Exposing the pointer forces the bytes to be written; otherwise the stores could be
        // removed as unused.
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(channels.size()));
}
BENCHMARK(BM_ChannelToByteRow);

}  // namespace
}  // namespace tavelorn
