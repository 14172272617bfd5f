#include "tiles/state/time_left.h"

#include <algorithm>

#include "render/row_cost.h"
#include "render/scene_probe.h"
#include "scene/reader/scene_reader.h"
#include "tiles/system/tile_io.h"
#include "trace/accelerated_scene.h"

namespace tavelorn {

TimeLeft::TimeLeft(std::vector<std::vector<double>> window_row_costs)
    : looks_(window_row_costs.size()) {
    cost_before_row_.reserve(window_row_costs.size());
    for (const std::vector<double>& rows : window_row_costs) {
        std::vector<double> sums{0.0};
        sums.reserve(rows.size() + 1);
        for (const double cost : rows) sums.push_back(sums.back() + cost);
        total_cost_ += sums.back();
        cost_before_row_.push_back(std::move(sums));
    }
}

double TimeLeft::cost_done(std::size_t window, std::uint64_t rows_done) const {
    const std::vector<double>& sums = cost_before_row_[window];
    // A count beyond the window's rows is taken as all of them.
    return sums[std::min<std::uint64_t>(rows_done, sums.size() - 1)];
}

double TimeLeft::cost_done(std::span<const WindowProgress> windows) const {
    double done = 0.0;
    // Windows without a matching progress entry count as not begun; surplus entries are ignored.
    for (std::size_t i = 0; i < cost_before_row_.size() && i < windows.size(); ++i) {
        done += cost_done(i, windows[i].rows_done);
    }
    return done;
}

double TimeLeft::rate(std::size_t window, const WindowProgress& progress) {
    std::vector<Look>& looks = looks_[window];
    const Look now{progress.seconds, cost_done(window, progress.rows_done)};
    if (!(now.seconds > 0.0) || !(now.cost > 0.0)) {
        // Not rendering (not begun, or finished): a later render of it starts afresh.
        looks.clear();
        return 0.0;
    }
    // A render of the window begun anew (its time went back) starts afresh too.
    if (!looks.empty() && now.seconds < looks.back().seconds) looks.clear();
    if (looks.empty() || now.seconds > looks.back().seconds) looks.push_back(now);
    // Keep the newest look at least kRecentSeconds old as the start of the span.
    const auto recent = std::ranges::find_if(
        looks, [&](const Look& look) { return now.seconds - look.seconds < kRecentSeconds; });
    if (recent - looks.begin() > 1) looks.erase(looks.begin(), recent - 1);
    const Look& first = looks.front();
    // One look so far: the pace since the render began.
    if (!(first.seconds < now.seconds) || !(first.cost < now.cost)) {
        return now.cost / now.seconds;
    }
    return (now.cost - first.cost) / (now.seconds - first.seconds);
}

std::optional<double> TimeLeft::model_seconds(std::span<const WindowProgress> windows) {
    double rate_sum = 0.0;  // cost per second, summed over the windows rendering
    for (std::size_t i = 0; i < cost_before_row_.size() && i < windows.size(); ++i) {
        rate_sum += rate(i, windows[i]);
    }
    if (!(rate_sum > 0.0)) return std::nullopt;
    return (total_cost_ - cost_done(windows)) / rate_sum;
}

std::optional<double> TimeLeft::seconds(std::span<const WindowProgress> windows,
                                        std::optional<double> pixel_rate_seconds) {
    const std::optional<double> model = model_seconds(windows);
    return model ? model : pixel_rate_seconds;
}

WindowProgress window_progress(const TileProgress& report) {
    WindowProgress progress{report.completed_rows, 0.0};
    // Without a rate the seconds stay 0, which TimeLeft reads as not rendering.
    if (report.throughput > 0.0) {
        progress.seconds = static_cast<double>(report.pixels_completed) / report.throughput;
    }
    return progress;
}

std::expected<TimeLeft, std::string> time_left_for_scene(const std::string& scene_path,
                                                         std::span<const TileWindow> windows) {
    // A pipe or device would block or never end; refuse it before opening.
    if (auto regular = check_regular_file(scene_path); !regular) {
        return std::unexpected("cannot read the scene " + scene_path + ": " + regular.error());
    }
    const auto scene = load_scene(scene_path);
    if (!scene) {
        return std::unexpected("cannot read the scene " + scene_path + ": " + scene.error());
    }
    const AcceleratedScene accelerated(*scene);
    const PixelCostGrid costs = probe_pixel_costs(accelerated, probe_grid(scene->camera));
    const TileWindow frame{0, scene->camera.width, 0, scene->camera.height};
    std::vector<std::vector<double>> rows;
    for (const TileWindow& w : windows.empty() ? std::span(&frame, 1) : windows) {
        rows.push_back(costs.row_costs(w.x_start, w.x_end, w.y_start, w.y_end));
    }
    return TimeLeft(std::move(rows));
}

}  // namespace tavelorn
