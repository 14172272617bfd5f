#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tiles/plan/tile_grid.h"
#include "tiles/state/progress_file.h"

namespace tavelorn {

// How far one watched window (a tile, or a single render's frame) has come.
struct WindowProgress {
    std::uint64_t rows_done = 0;
    // Seconds since the window's render began, while it renders; 0 when it does not.
    double seconds = 0.0;

    friend bool operator==(const WindowProgress&, const WindowProgress&) = default;
};

// A render's report as window progress; its elapsed time is its pixels over its rate.
WindowProgress window_progress(const TileProgress& report);

// Rows rarely cost the same: the sky at the top of a picture is fast, the objects below
// are slow, so pixels per second so far mislead. The time left here weighs the rows still
// to do by their expected cost (a probe of the scene) and prices the cost at the rate
// measured over the window's recent looks, so that what the render did before its first
// row (building the hierarchy of a large scene) and a pace changed by other work on the
// machine do not skew it; windows rendering side by side add their rates.
class TimeLeft {
  public:
    // A window's rate is taken over at least this many seconds of its latest looks, where
    // it has been watched that long.
    static constexpr double kRecentSeconds = 30.0;

    // The expected cost of every row of each watched window, top row first. Rows are
    // rendered roughly from the top, so the first rows are taken as the ones done.
    explicit TimeLeft(std::vector<std::vector<double>> window_row_costs);

    // The number of rows of window i.
    std::uint64_t rows(std::size_t window) const { return cost_before_row_[window].size() - 1; }

    // The share of the whole cost that the windows have done.
    double share_done(std::span<const WindowProgress> windows) const {
        return total_cost_ > 0.0 ? cost_done(windows) / total_cost_ : 1.0;
    }

    // Seconds left by the cost model, from this look at the windows and the earlier ones;
    // nullopt while no window renders with some cost done.
    std::optional<double> model_seconds(std::span<const WindowProgress> windows);

    // The model's estimate, or `pixel_rate_seconds` (the estimate from pixels per second)
    // while the model has none.
    std::optional<double> seconds(std::span<const WindowProgress> windows,
                                  std::optional<double> pixel_rate_seconds);

  private:
    // One look at a rendering window: its seconds since it began, and its cost done.
    struct Look {
        double seconds = 0.0;
        double cost = 0.0;
    };

    double cost_done(std::size_t window, std::uint64_t rows_done) const;
    double cost_done(std::span<const WindowProgress> windows) const;
    // Window i's cost per second over its recent looks, this one added; 0 while it has
    // none to go by.
    double rate(std::size_t window, const WindowProgress& progress);

    std::vector<std::vector<double>> cost_before_row_;  // per window, running sums
    std::vector<std::vector<Look>> looks_;              // per window, oldest first
    double total_cost_ = 0.0;
};

// The cost model of scene_path's frame, for the given windows of it, or for the whole
// frame as one window when none are given. Fails when the scene cannot be read.
std::expected<TimeLeft, std::string> time_left_for_scene(const std::string& scene_path,
                                                         std::span<const TileWindow> windows);

}  // namespace tavelorn
