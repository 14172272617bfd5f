// The worker pool on a whole frame, and the cost of one progress write.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "render/render_rows.h"
#include "render/result_queue.h"

namespace tavelorn {
namespace {

SharedScene bench_scene() {
    auto scene = std::make_shared<Scene>();
    scene->camera.width = 320;
    scene->camera.height = 200;
    scene->spheres.push_back(Sphere{{5.0, 0.0, 0.0}, 1.0, {{0.9, 0.2, 0.2}, 0.3, 0.65, 72.0}});
    scene->spheres.push_back(Sphere{{6.0, 1.5, 0.5}, 0.7, {{0.2, 0.9, 0.2}, 0.5, 0.65, 72.0}});
    scene->planes.push_back(Plane{{0.0, 0.0, -1.0}, {0.0, 0.0, 1.0}, {{0.8, 0.8, 0.8}, 0.12}});
    scene->lights.push_back(PointLight{{-2.0, 0.0, 4.0}, 300.0, {1.0, 1.0, 1.0}});
    return scene;
}

// Rendering a 320 x 200 frame; the argument is the worker count.
void BM_RenderRows(benchmark::State& state) {
    const SharedScene scene = bench_scene();
    const RenderWindow window{0, 320, 0, 200};
    ProgressReporter reporter(std::nullopt);
    for (auto _ : state) {
        auto output = render_rows(scene, window, state.range(0), reporter);
        benchmark::DoNotOptimize(output);
    }
    state.SetItemsProcessed(state.iterations() * 320 * 200);
}
BENCHMARK(BM_RenderRows)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// Hand-over of one row through the queue, without contention.
void BM_QueueRoundTrip(benchmark::State& state) {
    auto [producer, consumer] = ResultQueue<std::string>::create();
    for (auto _ : state) {
        (void)producer.send(std::string(960, 'x'));
        benchmark::DoNotOptimize(consumer.receive());
    }
}
BENCHMARK(BM_QueueRoundTrip);

// One progress snapshot written and renamed into place.
void BM_ProgressReport(benchmark::State& state) {
    const auto directory = std::filesystem::temp_directory_path() / "tavelorn-progress-bench";
    ProgressReporter reporter((directory / "p.json").string());
    reporter.start(ProgressReporter::Clock::now(), 1000, 320, 4);
    std::uint64_t completed = 0;
    for (auto _ : state) reporter.report(++completed % 1000);
    std::filesystem::remove_all(directory);
}
BENCHMARK(BM_ProgressReport);

}  // namespace
}  // namespace tavelorn
