#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tiles/progress_file.h"
#include "tiles/tile_grid.h"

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

    bool finished() const { return sizes_known && tiles_done == tiles_total; }
};

// Sizes come from the windows, so tiles that have not started still count. A report
// counts only when its totals match its tile's window; a leftover file from a different
// plan counts as not started.
ProgressTotals sum_tile_progress(std::span<const TileWindow> windows,
                                 std::span<const std::optional<TileProgress>> reports);

// One render watched through its own progress file.
ProgressTotals single_render_progress(const std::optional<TileProgress>& report);

// Seconds left at the current throughput; 0 when finished, nullopt when nothing is
// rendering and so no estimate exists.
std::optional<double> eta_seconds(const ProgressTotals& totals);

}  // namespace tavelorn
