// Costs of the per-pixel path: intersection, the nearest-hit scan, a full trace and the
// byte encoding.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "scene/scene.h"
#include "trace/accelerated_scene.h"
#include "trace/picture/camera.h"
#include "trace/picture/intersect.h"
#include "trace/picture/reference_trace.h"

namespace tavelorn {
namespace {

Material grey(double reflectivity) {
    return Material{.color = {0.6, 0.6, 0.6},
                    .reflectivity = reflectivity,
                    .specular = 0.65,
                    .shininess = 72.0};
}

PointLight light_at(Vec3 position) {
    return PointLight{.position = position, .intensity = 450.0, .color = {1.0, 1.0, 1.0}};
}

// A grid of spheres in front of the camera, most of them off the central ray, on a
// ground plane, with two lights.
Scene sphere_field(int rows, int columns) {
    Scene scene;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            const Vec3 center{6.0 + i * 1.5, (j - columns / 2) * 1.5, 0.0};
            scene.spheres.push_back(
                Sphere{.center = center, .radius = 0.5, .material = grey(0.32)});
        }
    }
    scene.planes.push_back(
        Plane{.point = {0.0, 0.0, -1.0}, .normal = {0.0, 0.0, 1.0}, .material = grey(0.12)});
    scene.lights = {light_at({4.0, 0.0, 5.0}), light_at({2.0, 6.0, 3.0})};
    scene.camera = Camera{.width = 64, .height = 40, .field_of_view = 55.0, .position = {}};
    return scene;
}

void BM_IntersectSphere(benchmark::State& state) {
    const SceneObject sphere =
        Sphere{.center = {5.0, 0.2, -0.1}, .radius = 1.0, .material = grey(0.0)};
    const Ray ray{{0.0, 0.0, 0.0}, normalize({1.0, 0.01, 0.02})};
    for (auto _ : state) {
        benchmark::DoNotOptimize(intersect(ray, sphere));
    }
}
BENCHMARK(BM_IntersectSphere);

void BM_NearestHit(benchmark::State& state) {
    const Scene scene = sphere_field(static_cast<int>(state.range(0)), 20);
    const Ray ray{{0.0, 0.0, 0.0}, normalize({1.0, 0.05, -0.02})};
    for (auto _ : state) {
        benchmark::DoNotOptimize(nearest_hit(scene, ray));
    }
    state.SetItemsProcessed(state.iterations() *
                            static_cast<std::int64_t>(scene.object_count()));
}
BENCHMARK(BM_NearestHit)->Arg(5)->Arg(15);  // 101 and 301 objects

// One whole camera image of a small scene, shading, shadows and reflections included.
void BM_TraceImage(benchmark::State& state) {
    const Scene scene = sphere_field(3, 5);
    const CameraValues values = make_camera_values(scene.camera);
    for (auto _ : state) {
        for (std::uint64_t y = 0; y < scene.camera.height; ++y) {
            for (std::uint64_t x = 0; x < scene.camera.width; ++x) {
                benchmark::DoNotOptimize(
                    trace(scene, primary_ray(scene.camera, values, x, y), 0));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(
                                                     scene.camera.width * scene.camera.height));
}
BENCHMARK(BM_TraceImage);

// The camera rays of a frame over a field of rows x 20 spheres, from the accelerated
// scene: one ray at a time (argument 1) or four neighbours at a time (argument 4).
void BM_CameraNearestHits(benchmark::State& state) {
    Scene scene = sphere_field(static_cast<int>(state.range(0)), 20);
    scene.camera.width = 256;
    scene.camera.height = 160;
    const AcceleratedScene fast(scene);
    const CameraValues values = make_camera_values(scene.camera);
    std::vector<Vec3> directions;
    for (std::uint64_t y = 0; y < scene.camera.height; ++y) {
        for (std::uint64_t x = 0; x < scene.camera.width; ++x) {
            directions.push_back(primary_ray(scene.camera, values, x, y).direction);
        }
    }
    const bool packets = state.range(1) == 4;
    const Vec3 origin = scene.camera.position;
    std::optional<HitRecord> hits[4];
    for (auto _ : state) {
        for (std::size_t i = 0; i < directions.size(); i += 4) {
            if (packets) {
                benchmark::DoNotOptimize(fast.nearest_hits(origin, &directions[i], hits));
            } else {
                for (std::size_t j = 0; j < 4; ++j) {
                    hits[j] = fast.nearest_hit(Ray{origin, directions[i + j]});
                }
            }
            benchmark::DoNotOptimize(hits);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(directions.size()));
}
BENCHMARK(BM_CameraNearestHits)->Args({5, 1})->Args({5, 4})->Args({50, 1})->Args({50, 4});

void BM_ChannelToByte(benchmark::State& state) {
    double channel = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(channel_to_byte(channel));
        channel = channel < 1.0 ? channel + 0.001 : 0.0;
    }
}
BENCHMARK(BM_ChannelToByte);

}  // namespace
}  // namespace tavelorn
