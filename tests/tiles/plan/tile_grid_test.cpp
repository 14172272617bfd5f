/*
 * Pins how an image is cut into tiles, from the text given to --tiles to the pixel window of each
 * tile. parse_tile_grid turns the text into a grid, plan_tile_windows lays that grid over a width
 * and height, and split_span cuts a single length into parts. Expected values are literal numbers
 * in tables that the tests loop over, so they do not repeat the formula under test. One test
 * sweeps small lengths instead and checks the properties that tiling depends on: no gap, no
 * overlap, near-equal sizes.
 */
#include "tiles/plan/tile_grid.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tavelorn {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct SplitCase {
    std::uint64_t length;
    std::uint64_t parts;
    std::vector<Span> expected;
};

// Part i runs from floor(i * length / parts) to the same formula for i + 1. For 11 in 3 parts the
// inner cuts are 11 / 3 = 3 and 22 / 3 = 7, so the parts measure 3, 4 and 4.
const SplitCase kSplitCases[] = {
    {7, 1, {{0, 7}}},
    {9, 3, {{0, 3}, {3, 6}, {6, 9}}},
    {10, 3, {{0, 3}, {3, 6}, {6, 10}}},
    {11, 3, {{0, 3}, {3, 7}, {7, 11}}},
    {3, 5, {{0, 0}, {0, 1}, {1, 1}, {1, 2}, {2, 3}}},  // more parts than length
    {0, 2, {{0, 0}, {0, 0}}},
    // index * length needs more than 64 bits here.
    {kMax,
     3,
     {{0, 6148914691236517205},
      {6148914691236517205, 12297829382473034410u},
      {12297829382473034410u, kMax}}},
};

TEST(SplitSpan, FloorBoundariesForEveryPart) {
    for (const SplitCase& c : kSplitCases) {
        for (std::uint64_t i = 0; i < c.parts; ++i) {
            EXPECT_EQ(split_span(c.length, c.parts, i), c.expected[i])
                << c.length << " in " << c.parts << " parts, part " << i;
        }
    }
}

TEST(SplitSpan, PartsAreContiguousAndDifferByAtMostOne) {
    for (std::uint64_t length = 0; length <= 40; ++length) {
        for (std::uint64_t parts = 1; parts <= 12; ++parts) {
            // Opposite extremes, so that the first part sets both; parts starts at 1, so there is
            // a first part.
            std::uint64_t smallest = kMax;
            std::uint64_t largest = 0;
            std::uint64_t next = 0;
            for (std::uint64_t i = 0; i < parts; ++i) {
                const Span span = split_span(length, parts, i);
                ASSERT_EQ(span.begin, next) << length << "/" << parts << " part " << i;
                // The sizes below are unsigned: an end before its begin would wrap to a huge
                // number, so the test stops here first.
                ASSERT_LE(span.begin, span.end);
                smallest = std::min(smallest, span.end - span.begin);
                largest = std::max(largest, span.end - span.begin);
                next = span.end;
            }
            EXPECT_EQ(next, length) << length << "/" << parts;
            EXPECT_LE(largest - smallest, 1u) << length << "/" << parts;
        }
    }
}

struct PlanCase {
    const char* name;
    std::uint64_t width;
    std::uint64_t height;
    TileGrid grid;
    std::vector<TileWindow> expected;
};

// A window is x start, x end, y start, y end, and x moves fastest: in the 3x2 grid, tile 3 opens
// the second row. That row is 3..7, one taller than the first, because 7 / 2 rounds down to 3.
const PlanCase kPlanCases[] = {
    {"one tile", 320, 200, {1, 1}, {{0, 320, 0, 200}}},
    {"3x2 not dividing 10x7",
     10,
     7,
     {3, 2},
     {{0, 3, 0, 3}, {3, 6, 0, 3}, {6, 10, 0, 3}, {0, 3, 3, 7}, {3, 6, 3, 7}, {6, 10, 3, 7}}},
    {"more columns than pixels", 2, 1, {3, 1}, {{0, 0, 0, 1}, {0, 1, 0, 1}, {1, 2, 0, 1}}},
    {"more rows than pixels", 2, 1, {1, 2}, {{0, 2, 0, 0}, {0, 2, 0, 1}}},
};

TEST(PlanTileWindows, RowMajorWindows) {
    for (const PlanCase& c : kPlanCases) {
        EXPECT_EQ(plan_tile_windows(c.width, c.height, c.grid), c.expected) << c.name;
    }
}

TEST(PlanTileWindows, EmptyTilesAreTheOnesWithoutPixels) {
    const auto windows = plan_tile_windows(2, 1, {3, 1});
    EXPECT_TRUE(windows[0].is_empty());
    EXPECT_FALSE(windows[1].is_empty());
}

struct GridCase {
    const char* text;
    std::optional<TileGrid> expected;
};

// The limit of 1000000 tiles is inclusive: 1000x1000 passes, 1000x1001 does not. In the last row
// both counts are 2^64 - 1, whose product wraps to 1 in 64 bits, so a check of the wrapped product
// alone would accept it.
const GridCase kGridCases[] = {
    {"3x2", TileGrid{3, 2}},
    {"1x1", TileGrid{1, 1}},
    {"1000x1000", TileGrid{1000, 1000}},
    {"08x+2", TileGrid{8, 2}},
    {"", std::nullopt},
    {"3", std::nullopt},
    {"x2", std::nullopt},
    {"3x", std::nullopt},
    {"0x2", std::nullopt},
    {"3x0", std::nullopt},
    {"3X2", std::nullopt},
    {"3x2x1", std::nullopt},
    {"-3x2", std::nullopt},
    {" 3x2", std::nullopt},
    {"1000x1001", std::nullopt},
    {"18446744073709551615x18446744073709551615", std::nullopt},
};

TEST(ParseTileGrid, AcceptsOnlyPositiveColumnsByRows) {
    for (const GridCase& c : kGridCases) {
        const auto grid = parse_tile_grid(c.text);
        if (c.expected) {
            ASSERT_TRUE(grid) << c.text << ": " << grid.error();
            EXPECT_EQ(*grid, *c.expected) << c.text;
        } else {
            EXPECT_FALSE(grid) << c.text;
        }
    }
}

TEST(ParseTileGrid, ErrorsSayWhatIsExpected) {
    EXPECT_EQ(parse_tile_grid("3by2").error(),
              "--tiles wants COLSxROWS with two positive counts, such as 4x3, not '3by2'");
    EXPECT_EQ(parse_tile_grid("2000x1000").error(),
              "--tiles 2000x1000 asks for more than 1000000 tiles");
}

TEST(DescribeWindow, HalfOpenRanges) {
    EXPECT_EQ(describe_window({40, 80, 0, 25}), "x 40..80, y 0..25");
}

}  // namespace
}  // namespace tavelorn
