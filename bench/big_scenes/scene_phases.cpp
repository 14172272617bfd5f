// Times the phases of a run that grow with the scene file, each on its own: reading the
// file into records (load_scene) and building the accelerated scene. Prints one line per
// run: "read_ms <ms> build_ms <ms> bytes <n> objects <n> read_cpu_ms <ms> build_cpu_ms <ms>
// read_faults <n> build_faults <n>", where the CPU times are user plus system time of all
// threads (steadier than the wall times on a busy machine) and the faults are page faults
// that needed no disk, each a page of fresh memory zeroed or mapped.
//
//   scene_phases SCENE [RUNS] [BUILD_THREADS]
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "scene/reader/scene_reader.h"
#include "trace/accelerated_scene.h"

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// User plus system time of every thread so far, and the page faults served without I/O.
struct Usage {
    double cpu_ms = 0.0;
    long faults = 0;
};

Usage usage_now() {
    rusage r{};
    ::getrusage(RUSAGE_SELF, &r);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return {ms(r.ru_utime) + ms(r.ru_stime), r.ru_minflt};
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
        const Usage before_read = usage_now();
        const Clock::time_point read_start = Clock::now();
        auto scene = tavelorn::load_scene(path);
        const double read_ms = milliseconds_since(read_start);
        const Usage after_read = usage_now();
        if (!scene) {
            std::fprintf(stderr, "%s\n", scene.error().c_str());
            return 1;
        }
        const auto shared = std::make_shared<const tavelorn::Scene>(std::move(*scene));
        const Clock::time_point build_start = Clock::now();
        const tavelorn::AcceleratedScene accelerated(shared, tavelorn::widest_lane_width(),
                                                     threads);
        const double build_ms = milliseconds_since(build_start);
        const Usage after_build = usage_now();
        std::printf(
            "read_ms %.1f build_ms %.1f bytes %lld objects %zu read_cpu_ms %.1f "
            "build_cpu_ms %.1f read_faults %ld build_faults %ld\n",
            read_ms, build_ms, static_cast<long long>(info.st_size), shared->object_count(),
            after_read.cpu_ms - before_read.cpu_ms, after_build.cpu_ms - after_read.cpu_ms,
            after_read.faults - before_read.faults, after_build.faults - after_read.faults);
    }
    return 0;
}
