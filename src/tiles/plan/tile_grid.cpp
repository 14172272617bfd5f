/*
 * Turns a grid option into tile windows. The text is parsed and bounded first; the windows then
 * come from cutting the width and the height independently with the same integer split. Building
 * all windows and computing a single one use the same arithmetic, so both give the same rectangle
 * for an index.
 */
#include "tiles/plan/tile_grid.h"

#include "base/parse_count.h"

namespace tavelorn {

std::expected<TileGrid, std::string> parse_tile_grid(std::string_view text) {
    const auto fail = [&] {
        return std::unexpected(
            "--tiles wants COLSxROWS with two positive counts, such as 4x3, "
            "not '" +
            std::string(text) + "'");
    };
    const std::size_t separator = text.find('x');
    if (separator == std::string_view::npos) return fail();
    const auto columns = parse_count(text.substr(0, separator));
    const auto rows = parse_count(text.substr(separator + 1));
    if (!columns || !rows || *columns == 0 || *rows == 0) return fail();
    // Dividing keeps the test from overflowing as columns * rows could, and it relies on the zero
    // check above. With 4 columns and a limit of 1000000, up to 250000 rows pass.
    if (*columns > kMaxTiles || *rows > kMaxTiles / *columns) {
        return std::unexpected("--tiles " + std::string(text) + " asks for more than " +
                               std::to_string(kMaxTiles) + " tiles");
    }
    return TileGrid{*columns, *rows};
}

Span split_span(std::uint64_t length, std::uint64_t parts, std::uint64_t index) {
    // 128-bit products: index * length overflows 64 bits for large images.
    const auto boundary = [&](std::uint64_t i) {
        // Neighbouring parts compute their common boundary from the same i, so no gap or overlap
        // can arise. Length 10 in 3 parts gives boundaries 0, 3, 6 and 10. parts must not be zero.
        return static_cast<std::uint64_t>(static_cast<unsigned __int128>(i) * length / parts);
    };
    return Span{boundary(index), boundary(index + 1)};
}

std::vector<TileWindow> plan_tile_windows(std::uint64_t width, std::uint64_t height,
                                          TileGrid grid) {
    std::vector<TileWindow> windows;
    windows.reserve(grid.columns * grid.rows);
    for (std::uint64_t row = 0; row < grid.rows; ++row) {
        const Span ys = split_span(height, grid.rows, row);
        for (std::uint64_t column = 0; column < grid.columns; ++column) {
            const Span xs = split_span(width, grid.columns, column);
            windows.push_back(TileWindow{xs.begin, xs.end, ys.begin, ys.end});
        }
    }
    return windows;
}

TileWindow grid_tile_window(std::uint64_t width, std::uint64_t height, TileGrid grid,
                            std::uint64_t index) {
    // The index must be below columns * rows, or the window falls outside the image. In a 4x3
    // grid, index 6 is row 1, column 2.
    const Span ys = split_span(height, grid.rows, index / grid.columns);
    const Span xs = split_span(width, grid.columns, index % grid.columns);
    return TileWindow{xs.begin, xs.end, ys.begin, ys.end};
}

std::string describe_window(const TileWindow& window) {
    return "x " + std::to_string(window.x_start) + ".." + std::to_string(window.x_end) +
           ", y " + std::to_string(window.y_start) + ".." + std::to_string(window.y_end);
}

}  // namespace tavelorn
