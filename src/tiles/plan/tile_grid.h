#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tavelorn {

// More tiles than this is a typing mistake rather than a plan: each tile is a process
// and two files.
inline constexpr std::uint64_t kMaxTiles = 1'000'000;

// The number of tiles across (columns) and down (rows).
struct TileGrid {
    std::uint64_t columns = 1;
    std::uint64_t rows = 1;

    friend bool operator==(const TileGrid&, const TileGrid&) = default;
};

// A tile's rectangle of the camera image in the renderer's window terms:
// columns [x_start, x_end), rows [y_start, y_end).
struct TileWindow {
    std::uint64_t x_start = 0;
    std::uint64_t x_end = 0;
    std::uint64_t y_start = 0;
    std::uint64_t y_end = 0;

    std::uint64_t width() const { return x_end - x_start; }
    std::uint64_t height() const { return y_end - y_start; }
    bool is_empty() const { return width() == 0 || height() == 0; }
    friend bool operator==(const TileWindow&, const TileWindow&) = default;
};

// Half-open interval [begin, end).
struct Span {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;

    friend bool operator==(const Span&, const Span&) = default;
};

// "COLSxROWS", both positive counts, at most kMaxTiles tiles in all.
std::expected<TileGrid, std::string> parse_tile_grid(std::string_view text);

// Part index of parts over length: [floor(index*length/parts), floor((index+1)*length/parts)).
// Sizes differ by at most one; more parts than length gives empty parts.
Span split_span(std::uint64_t length, std::uint64_t parts, std::uint64_t index);

// The grid's windows in row-major order: tile index = row * columns + column.
std::vector<TileWindow> plan_tile_windows(std::uint64_t width, std::uint64_t height,
                                          TileGrid grid);

// Window index of the grid (row * columns + column), without building the others.
TileWindow grid_tile_window(std::uint64_t width, std::uint64_t height, TileGrid grid,
                            std::uint64_t index);

// "x 40..80, y 0..25", the form every message about a tile uses.
std::string describe_window(const TileWindow& window);

}  // namespace tavelorn
