/*
 * Runs make_render_window over a table of image sizes and optional bounds and compares each window
 * it returns with the expected one.
 */
#include "render/render_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace tavelorn {
namespace {

constexpr auto kNone = std::nullopt;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct Case {
    const char* name;
    std::uint64_t width;
    std::uint64_t height;
    std::optional<std::uint64_t> x_start, x_end, y_start, y_end;
    // Listed as first column, end column, first row and number of rows. The last is a count and
    // not an end: y from 20 to 30 gives 20, 10.
    RenderWindow expected;
};

// Starts and ends are first cut to the image, so a start of 400 in a width of 320 becomes 320. An
// end below its start is then raised to it, which turns 10 to 5 into the empty range 10 to 10.
const Case kCases[] = {
    {"no bounds is the whole image", 320, 200, kNone, kNone, kNone, kNone, {0, 320, 0, 200}},
    {"inner window", 320, 200, 10, 50, 20, 30, {10, 50, 20, 10}},
    {"ends beyond the image are clamped", 320, 200, 300, 1000, 190, 1000, {300, 320, 190, 10}},
    {"x end below x start is empty", 320, 200, 10, 5, kNone, kNone, {10, 10, 0, 200}},
    {"y end below y start is empty", 320, 200, kNone, kNone, 10, 5, {0, 320, 10, 0}},
    {"equal y bounds give no rows", 320, 200, kNone, kNone, 10, 10, {0, 320, 10, 0}},
    {"starts past the image", 320, 200, 400, kNone, 250, kNone, {320, 320, 200, 0}},
    {"only ends given", 320, 200, kNone, 100, kNone, 50, {0, 100, 0, 50}},
    {"end of zero", 320, 200, kNone, 0, kNone, 0, {0, 0, 0, 0}},
    {"largest values", kMax, kMax, kMax - 1, kMax, 0, kMax, {kMax - 1, kMax, 0, kMax}},
};

TEST(MakeRenderWindow, ClampsTheRequestedBoundsToTheImage) {
    for (const Case& c : kCases) {
        const RenderWindow window =
            make_render_window(c.width, c.height, c.x_start, c.x_end, c.y_start, c.y_end);
        EXPECT_EQ(window, c.expected)
            << c.name << ": got x0 " << window.x0 << " x1 " << window.x1 << " y0 " << window.y0
            << " rows " << window.rows;
    }
}

}  // namespace
}  // namespace tavelorn
