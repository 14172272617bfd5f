#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "tiles/plan/tile_grid.h"

namespace tavelorn {

// A run of image rows [y_begin, y_end) that the same tiles cross, and those tiles
// (positions in the window list) from left to right. Empty tiles never appear.
struct RowSegment {
    std::uint64_t y_begin = 0;
    std::uint64_t y_end = 0;
    std::vector<std::size_t> tiles;

    friend bool operator==(const RowSegment&, const RowSegment&) = default;
};

// Cuts the image into row segments wherever a tile starts or ends, and fails unless the
// non-empty windows cover every pixel of the width x height image exactly once. The
// failure names the first gap or overlap found, top to bottom, left to right.
std::expected<std::vector<RowSegment>, std::string> plan_row_segments(
    std::uint64_t width, std::uint64_t height, std::span<const TileWindow> windows);

}  // namespace tavelorn
