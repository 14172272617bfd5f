#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "tiles/plan/tile_grid.h"
#include "tiles/state/progress_file.h"

namespace tavelorn {

// The whole render's progress, summed over its tiles. Counts saturate at 2^64 - 1.
struct ProgressTotals {
    std::uint64_t rows_done = 0;
    std::uint64_t rows_total = 0;
    std::uint64_t pixels_done = 0;
    std::uint64_t pixels_total = 0;
    double throughput = 0.0;  // pixels per second of the tiles still rendering
    std::uint64_t tiles_done = 0;
    std::uint64_t tiles_total = 0;
    bool sizes_known = true;  // false while a single render has not reported yet
    // The time left from a model of the scene's row costs, when watch has one.
    std::optional<double> seconds_left;

    bool finished() const { return sizes_known && tiles_done == tiles_total; }
};

// Sizes come from the windows, so tiles that have not started still count. A report
// counts only when its totals match its tile's window; a leftover file from a different
// plan counts as not started.
//
// `done`, when given, says which tiles are finished by the one definition of a finished
// tile (image included). A tile that reported every row but is not done (its image is
// missing or damaged) must be rendered again: it counts no rows, no pixels and no
// throughput, so the totals never claim every row while a tile is missing.
ProgressTotals sum_tile_progress(std::span<const TileWindow> windows,
                                 std::span<const std::optional<TileProgress>> reports,
                                 const std::vector<bool>& done = {});

// One render watched through its own progress file.
ProgressTotals single_render_progress(const std::optional<TileProgress>& report);

// Seconds left at the current throughput; 0 when finished, nullopt when nothing is
// rendering and so no estimate exists.
std::optional<double> eta_seconds(const ProgressTotals& totals);

// The pixel counts seen by a watch over time. Rows rarely cost the same (sky at the top
// of an image is fast, mirrors below are slow), so the rate since the start misleads;
// the rate over the last few seconds follows the pace of the moment.
class PixelRate {
  public:
    // The recent rate covers this much of the latest looks...
    static constexpr double kWindowSeconds = 10.0;
    // ...and exists only once the looks span this much, so that two looks a few
    // milliseconds apart never make a rate.
    static constexpr double kMinSpanSeconds = 1.0;

    // A look at `seconds` since the watch began. Fewer pixels than before (a tile started
    // again) starts the measurement afresh.
    void add(double seconds, std::uint64_t pixels_done);

    // Pixels per second over the window, or nullopt while the looks span too little.
    std::optional<double> recent() const;

    // Pixels per second over the whole watch, or nullopt while it spans too little.
    std::optional<double> average() const;

  private:
    struct Sample {
        double seconds = 0.0;
        std::uint64_t pixels = 0;
    };
    static std::optional<double> rate_between(const Sample& from, const Sample& to);

    std::deque<Sample> samples_;  // the window, plus the last look before it
    std::optional<Sample> first_;
};

}  // namespace tavelorn
