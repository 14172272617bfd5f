#pragma once

#include <cstdint>
#include <optional>

namespace tavelorn {

// The rendered rectangle of the camera image: columns x0 .. x1-1, rows y0 .. y0+rows-1.
struct RenderWindow {
    std::uint64_t x0 = 0;
    std::uint64_t x1 = 0;
    std::uint64_t y0 = 0;
    std::uint64_t rows = 0;

    std::uint64_t columns() const { return x1 - x0; }
    friend bool operator==(const RenderWindow&, const RenderWindow&) = default;
};

// Clamps the requested bounds to the image; an end before its start gives an empty window.
RenderWindow make_render_window(std::uint64_t width, std::uint64_t height,
                                std::optional<std::uint64_t> x_start,
                                std::optional<std::uint64_t> x_end,
                                std::optional<std::uint64_t> y_start,
                                std::optional<std::uint64_t> y_end);

}  // namespace tavelorn
