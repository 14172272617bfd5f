/*
 * Checks the text form of tile lists, such as 3-7,9, and how a list is shared out among tasks.
 * format_tile_ranges and parse_tile_ranges must undo each other for sorted lists without
 * duplicates, which the first test checks in both directions. The parser also takes the number of
 * tiles, and indices must stay below it.
 */
#include "tiles/plan/tile_ranges.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavelorn {
namespace {

TEST(TileRanges, RunsOfIndicesBecomeRangesAndBack) {
    struct Case {
        std::vector<std::size_t> indices;
        const char* text;
    };
    const Case kCases[] = {
        {{}, ""},
        {{0}, "0"},
        {{3, 4, 5, 6, 7, 9}, "3-7,9"},
        {{0, 2, 4}, "0,2,4"},
        {{1, 2, 5, 6, 999}, "1-2,5-6,999"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(format_tile_ranges(c.indices), c.text);
        const auto parsed = parse_tile_ranges(c.text, 1000);
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(*parsed, c.indices) << c.text;
    }
    // As status --pending prints it, with its line feed; overlaps and disorder are merged.
    EXPECT_EQ(parse_tile_ranges("9,3-5,4\n", 10).value(),
              (std::vector<std::size_t>{3, 4, 5, 9}));
}

// With 10 tiles the last index is 9, so "10" and "0-10" fail on range alone while the others fail
// on form. The rfind at position 0 compares only the start of the message, up to the quoted part.
TEST(TileRanges, MalformedListsAreRefusedWithTheOffendingPart) {
    const char* const kBad[] = {"5-3", "1,,2", "x", "1-", "-1", "10", "0-10", "1 2", ","};
    for (const char* text : kBad) {
        const auto parsed = parse_tile_ranges(text, 10);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().rfind("tile list wants ranges such as 3-7,9 of tiles 0 to 9, "
                                       "not '",
                                       0),
                  0u)
            << parsed.error();
    }
}

// Tiles are dealt out by position in the list, not by tile number: task 0 of 3 takes positions 0,
// 3 and 6, which hold 2, 7 and 17. The three tasks of 3 together take the seven tiles once each.
TEST(TileRanges, TasksShareTheTilesEvenlyAndCoverEachOnce) {
    const std::vector<std::size_t> tiles = {2, 3, 5, 7, 11, 13, 17};
    struct Case {
        std::uint64_t task;
        std::uint64_t tasks;
        std::vector<std::size_t> expected;
    };
    const Case kCases[] = {
        {0, 1, tiles}, {0, 3, {2, 7, 17}}, {1, 3, {3, 11}}, {2, 3, {5, 13}},
        {6, 7, {17}},  {7, 10, {}},  // more tasks than tiles: the last ones have nothing to do
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(tiles_of_task(tiles, c.task, c.tasks), c.expected)
            << c.task << " of " << c.tasks;
    }
}

}  // namespace
}  // namespace tavelorn
