// Replays a render's progress file, sampled over the run, through watch's two time-left
// estimates (pixels per second, and the scene's row costs) and prints, from 10 % done on,
// the largest relative error of each against the real time left. See bench/time_left/run.
//
// usage: time_left_replay SCENE SAMPLES END_SECONDS
// SAMPLES: one line per look, "SECONDS PROGRESS-JSON", seconds since the render started.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tiles/state/progress_file.h"
#include "tiles/state/progress_totals.h"
#include "tiles/state/time_left.h"

namespace {

// From this share of the pixels on, as the goal states.
constexpr double kFromDone = 0.10;
// Below this much real time left, the 50-100 ms between looks and between the renderer's
// reports is most of the error; those last looks are left out.
constexpr double kMinRealLeft = 1.0;

double relative_error(double estimate, double real) { return (estimate - real) / real; }

}  // namespace

int main(int argc, char** argv) {
    using namespace tavelorn;
    if (argc != 4) {
        std::fprintf(stderr, "usage: time_left_replay SCENE SAMPLES END_SECONDS\n");
        return 2;
    }
    auto model = time_left_for_scene(argv[1], {});
    if (!model) {
        std::fprintf(stderr, "%s\n", model.error().c_str());
        return 2;
    }
    const double end = std::stod(argv[3]);
    std::ifstream samples(argv[2]);
    PixelRate rate;
    double worst_old = 0.0;
    double worst_new = 0.0;
    double worst_new_done = 0.0;  // where the new estimate was worst
    int looks = 0;
    std::string line;
    while (std::getline(samples, line)) {
        std::istringstream fields(line);
        double seconds = 0.0;
        std::string json;
        if (!(fields >> seconds >> json)) continue;
        const auto report = parse_progress(json);
        if (!report) continue;
        // As watch does it: the pixel rate of the last seconds, else the report's own.
        rate.add(seconds, report->pixels_completed);
        ProgressTotals totals = single_render_progress(report);
        if (const auto recent = rate.recent()) totals.throughput = *recent;
        const std::optional<double> old_estimate = eta_seconds(totals);
        const WindowProgress window = window_progress(*report);
        const std::optional<double> new_estimate =
            model->seconds(std::span(&window, 1), old_estimate);
        const double real = end - seconds;
        const double done =
            static_cast<double>(report->pixels_completed) /
            static_cast<double>(std::max<std::uint64_t>(report->pixels_total, 1));
        if (done < kFromDone || real < kMinRealLeft) continue;
        ++looks;
        // No estimate at all counts as the worst.
        worst_old = std::max(
            worst_old, old_estimate ? std::abs(relative_error(*old_estimate, real)) : 1.0);
        const double error_new =
            new_estimate ? std::abs(relative_error(*new_estimate, real)) : 1.0;
        if (error_new > worst_new) {
            worst_new = error_new;
            worst_new_done = done;
        }
        if (std::getenv("TIME_LEFT_TRACE")) {
            // The share of the cost done by the model, against the share of the time.
            const double cost_share = model->share_done(std::span(&window, 1));
            std::printf("# %.2f done %.3f cost %.3f time %.3f real %.2f old %.2f new %.2f\n",
                        seconds, done, cost_share, seconds / end, real,
                        old_estimate.value_or(-1), new_estimate.value_or(-1));
        }
    }
    std::printf("%d %.3f %.3f %.3f\n", looks, worst_old, worst_new, worst_new_done);
    return 0;
}
