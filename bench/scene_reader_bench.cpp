#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/files.h"
#include "oracle/scene_from_text.h"
#include "oracle/scene_tokenizer.h"
#include "scene/reader/scene_parser.h"
#include "scene/reader/scene_reader.h"

namespace tavelorn {
namespace {

constexpr int kSphereCount = 100'000;

// A generated scene in the shape users produce: one camera, one light and many fully
// specified spheres, each on its own line.
std::string large_scene_text() {
    std::string text =
        "camera = { width = 1920 height = 1080 fieldOfView = 60 x = -6 }\n"
        "point = { x = -4 y = 3 z = 6 intensity = 600 }\n";
    for (int i = 0; i < kSphereCount; ++i) {
        const std::string n = std::to_string(i);
        // The index is spliced in as digits: i = 12 gives x = 12.25, y = -12.5 and z = 0.12.
        // Number lengths therefore vary along the text, and z stays below 1 for every index.
        text += "sphere = { x = " + n + ".25 y = -" + n + ".5 z = 0." + n +
                " radius = 0.75 r = 230 g = 60 b = 60 reflectivity = 0.4 specular = 0.5"
                " shininess = 64 }\n";
    }
    return text;
}

const std::string& scene_text() {
    static const std::string text = large_scene_text();
    return text;
}

void BM_TokenizeScene(benchmark::State& state) {
    const std::string& text = scene_text();
    for (auto _ : state) benchmark::DoNotOptimize(tokenize_scene(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TokenizeScene)->Unit(benchmark::kMillisecond);

void BM_SceneFromText(benchmark::State& state) {
    const std::string& text = scene_text();
    for (auto _ : state) benchmark::DoNotOptimize(scene_from_text(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SceneFromText)->Unit(benchmark::kMillisecond);

void BM_ParseScene(benchmark::State& state) {
    const std::string& text = scene_text();
    for (auto _ : state) benchmark::DoNotOptimize(parse_scene(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseScene)->Unit(benchmark::kMillisecond);

void BM_LoadScene(benchmark::State& state) {
    const std::string& text = scene_text();
    // The process id keeps two runs at the same time from writing and deleting each other's file.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("tavelorn-scene-bench-" + std::to_string(::getpid()) + ".cfg"))
                                 .string();
    auto file = open_for_writing(path);
    // Without a complete file the loop would time something other than a full load, so the
    // benchmark stops before it.
    if (!file || !write_all(file->fd(), text)) {
        state.SkipWithError("cannot write the generated scene file");
        return;
    }
    file->close();
    for (auto _ : state) {
        auto scene = load_scene(path);
        if (!scene) state.SkipWithError(scene.error().c_str());
        benchmark::DoNotOptimize(scene);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    remove_file_quietly(path);
}
BENCHMARK(BM_LoadScene)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavelorn
