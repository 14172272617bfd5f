/*
 * Fits optional bounds into the image, where a missing start means 0 and a missing end the full
 * size.
 */
#include "render/render_window.h"

#include <algorithm>

namespace tavelorn {

RenderWindow make_render_window(std::uint64_t width, std::uint64_t height,
                                std::optional<std::uint64_t> x_start,
                                std::optional<std::uint64_t> x_end,
                                std::optional<std::uint64_t> y_start,
                                std::optional<std::uint64_t> y_end) {
    RenderWindow window;
    window.x0 = std::min(x_start.value_or(0), width);
    // The outer max keeps columns() from wrapping: width 100, start 80, end 20 gives x0 = x1 = 80.
    window.x1 = std::max(window.x0, std::min(x_end.value_or(width), width));
    window.y0 = std::min(y_start.value_or(0), height);
    const std::uint64_t requested_y_end = y_end.value_or(height);
    // Tested before subtracting, so the unsigned row count cannot wrap.
    window.rows =
        requested_y_end < window.y0 ? 0 : std::min(requested_y_end, height) - window.y0;
    return window;
}

}  // namespace tavelorn
