#include "tiles/commands/set_up_cost.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numeric>
#include <thread>

#include "render/row_cost.h"
#include "render/scene_probe.h"
#include "scene/checker/scene_check.h"
#include "scene/reader/scene_reader.h"
#include "tiles/commands/check.h"
#include "trace/accelerated_scene.h"

namespace tavelorn {

namespace {

std::string fixed(double value, int decimals) {
    std::array<char, 64> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                   std::chars_format::fixed, decimals)
                         .ptr;
    return std::string(buffer.data(), end);
}

// "40.4 s", "640 ms", "0.015 ms".
std::string duration_text(double seconds) {
    if (seconds >= 1.0) return fixed(seconds, 1) + " s";
    const double milliseconds = seconds * 1000.0;
    if (milliseconds >= 1.0) return fixed(milliseconds, 0) + " ms";
    return fixed(milliseconds, 3) + " ms";
}

}  // namespace

std::string set_up_warning(const SetUpCosts& costs, std::uint64_t tiles) {
    const double set_up = costs.set_up_seconds;
    const double render = std::max(costs.render_seconds, 0.0);
    if (tiles < 2 || !(set_up > 0.0) || !std::isfinite(set_up) || !std::isfinite(render)) {
        return {};
    }
    const double count = static_cast<double>(tiles);
    const double render_per_tile = render / count;
    if (set_up <= render_per_tile || set_up * (count - 1.0) < kWastedSetUpWorthWarning) {
        return {};
    }
    const auto share =
        static_cast<int>(std::floor(100.0 * set_up / (set_up + render_per_tile)));
    // With n tiles the set-up stays under half of each tile's time while it is below the
    // render time of one n-th of the image.
    const auto suggested =
        static_cast<std::uint64_t>(std::max(1.0, std::floor(render / set_up)));
    const std::string fewer = suggested == 1
                                  ? "1 tile (--tiles 1x1) keeps"
                                  : "at most " + std::to_string(suggested) + " tiles keep";
    return "each of the " + std::to_string(tiles) +
           " tiles reads the scene and builds its hierarchy again, about " +
           duration_text(set_up) + " of processor time, to render about " +
           duration_text(render_per_tile) + ": " + std::to_string(share) +
           "% of the tiles' time would go to setting up; " + fewer +
           " the set-up under half of each tile's time";
}

std::string set_up_warning_lines(const std::string& path, const Scene& scene,
                                 double read_seconds, std::uint64_t tiles) {
    // One tile sets up once whatever it costs: nothing to measure.
    if (tiles < 2) return {};
    auto costs = measure_set_up_costs(scene, read_seconds);
    if (!costs) return {};
    std::string warning = set_up_warning(*costs, tiles);
    if (warning.empty()) return {};
    // The checker's reading, which also looks for mistakes, is slower than the
    // renderer's: a scene that seems worth the warning is timed again as the renderer
    // reads it.
    const double load_start = process_seconds();
    if (load_scene(path)) {
        costs->set_up_seconds += process_seconds() - load_start - read_seconds;
        warning = set_up_warning(*costs, tiles);
    }
    return warning.empty() ? std::string() : path + ": warning: " + warning + "\n";
}

double process_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::optional<SetUpCosts> measure_set_up_costs(const Scene& scene, double read_seconds) {
    const std::uint64_t memory = machine_check_limits().memory_bytes;
    if (memory > 0 && scene.object_count() * kProbeBytesPerObject > memory / 2) {
        return std::nullopt;
    }
    const std::size_t threads = std::max(1U, std::thread::hardware_concurrency());
    const double build_start = process_seconds();
    const AcceleratedScene accelerated(scene, widest_lane_width(), threads);
    const double build_seconds = process_seconds() - build_start;
    const PixelCostGrid costs = probe_pixel_costs(accelerated, probe_grid(scene.camera));
    // Each probed pixel stands for the pixels of its cell, a share of the image alike.
    const double mean = costs.cells.empty()
                            ? 0.0
                            : std::accumulate(costs.cells.begin(), costs.cells.end(), 0.0) /
                                  static_cast<double>(costs.cells.size());
    const double pixels =
        static_cast<double>(scene.camera.width) * static_cast<double>(scene.camera.height);
    return SetUpCosts{read_seconds + build_seconds, mean * pixels};
}

}  // namespace tavelorn
