/*
 * Sweeps down the image in bands bounded by the rows where tiles start or end. Within a band the
 * set of crossing tiles cannot change, so one left-to-right walk over their columns proves the
 * whole band covered. Each band that passes becomes a segment, and the first gap or overlap ends
 * the sweep with an error.
 */
#include "tiles/plan/tile_layout.h"

#include <algorithm>

namespace tavelorn {

namespace {

std::string describe_tile(std::span<const TileWindow> windows, std::size_t tile) {
    return "tile " + std::to_string(tile) + " (" + describe_window(windows[tile]) + ")";
}

std::unexpected<std::string> not_covered(std::string what) {
    return std::unexpected("the tiles do not cover the image exactly: " + what);
}

}  // namespace

std::expected<std::vector<RowSegment>, std::string> plan_row_segments(
    std::uint64_t width, std::uint64_t height, std::span<const TileWindow> windows) {
    std::vector<std::size_t> by_top;
    // Starting with both image edges makes an uncovered strip at the top or bottom a band of its
    // own, which is then reported as a gap.
    std::vector<std::uint64_t> cuts{0, height};
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const TileWindow& w = windows[i];
        // Start and end are compared before is_empty() is asked, since its unsigned subtraction
        // would wrap for a reversed window.
        if (w.x_start > w.x_end || w.x_end > width || w.y_start > w.y_end || w.y_end > height) {
            return not_covered(describe_tile(windows, i) + " is not inside the " +
                               std::to_string(width) + "x" + std::to_string(height) + " image");
        }
        if (w.is_empty()) continue;
        by_top.push_back(i);
        cuts.push_back(windows[i].y_start);
        cuts.push_back(windows[i].y_end);
    }
    std::ranges::stable_sort(by_top, {}, [&](std::size_t i) { return windows[i].y_start; });
    std::ranges::sort(cuts);
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    std::vector<RowSegment> segments;
    std::vector<std::size_t> active;
    std::size_t next = 0;
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
        const std::uint64_t top = cuts[k];
        const std::uint64_t bottom = cuts[k + 1];
        // Since every start and end row is a cut, a tile still active after this step reaches at
        // least to bottom. Tiles over rows 0..20 and 20..50 give cuts 0, 20 and 50, and the first
        // is dropped at top 20.
        std::erase_if(active, [&](std::size_t i) { return windows[i].y_end <= top; });
        while (next < by_top.size() && windows[by_top[next]].y_start <= top) {
            active.push_back(by_top[next++]);
        }
        std::ranges::stable_sort(active, {}, [&](std::size_t i) { return windows[i].x_start; });

        // Left to right, each tile must start exactly where the previous one ended.
        const auto gap = [&](std::uint64_t from, std::uint64_t to) {
            return not_covered("no tile covers " + describe_window({from, to, top, bottom}));
        };
        std::uint64_t covered_to = 0;
        for (std::size_t n = 0; n < active.size(); ++n) {
            const TileWindow& window = windows[active[n]];
            if (window.x_start > covered_to) return gap(covered_to, window.x_start);
            // Cannot happen for the first tile, as covered_to is then 0, so n - 1 is valid.
            if (window.x_start < covered_to) {
                return not_covered(describe_tile(windows, active[n - 1]) + " overlaps " +
                                   describe_tile(windows, active[n]));
            }
            covered_to = window.x_end;
        }
        // Also catches a band without tiles: covered_to is still 0 and the gap spans the full
        // width.
        if (covered_to < width) return gap(covered_to, width);
        segments.push_back(RowSegment{top, bottom, active});
    }
    return segments;
}

}  // namespace tavelorn
