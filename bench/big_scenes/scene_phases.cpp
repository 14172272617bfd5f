// Times the phases of a run that grow with the scene file, each on its own: reading the
// file into records (load_scene) and building the accelerated scene. Prints one line per
// run: "read_ms <ms> build_ms <ms> bytes <n> objects <n>".
//
//   scene_phases SCENE [RUNS] [BUILD_THREADS]
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "scene/scene_reader.h"
#include "trace/accelerated_scene.h"

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fputs("usage: scene_phases SCENE [RUNS] [BUILD_THREADS]\n", stderr);
        return 2;
    }
    const std::string path = argv[1];
    const int runs = argc >= 3 ? std::atoi(argv[2]) : 1;
    const unsigned threads = argc >= 4 ? static_cast<unsigned>(std::atoi(argv[3])) : 1;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        std::perror(path.c_str());
        return 1;
    }
    for (int run = 0; run < runs; ++run) {
        const Clock::time_point read_start = Clock::now();
        auto scene = tavelorn::load_scene(path);
        const double read_ms = milliseconds_since(read_start);
        if (!scene) {
            std::fprintf(stderr, "%s\n", scene.error().c_str());
            return 1;
        }
        const auto shared = std::make_shared<const tavelorn::Scene>(std::move(*scene));
        const Clock::time_point build_start = Clock::now();
        const tavelorn::AcceleratedScene accelerated(shared, tavelorn::widest_lane_width(),
                                                     threads);
        const double build_ms = milliseconds_since(build_start);
        std::printf("read_ms %.1f build_ms %.1f bytes %lld objects %zu\n", read_ms, build_ms,
                    static_cast<long long>(info.st_size), shared->objects.size());
    }
    return 0;
}
