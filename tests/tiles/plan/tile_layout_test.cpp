/*
 * Checks that plan_row_segments cuts an image into bands of rows, each with the tiles that cross
 * it from left to right. Within a segment the set of tiles stays the same, so its rows can be
 * assembled from the same tiles in the same order. The call takes the image size and the tile
 * windows, and returns the segments from top to bottom, or an error when the tiles leave a gap,
 * overlap or reach outside the image.
 */
#include "tiles/plan/tile_layout.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavelorn {
namespace {

TEST(PlanRowSegments, AGridGivesOneSegmentPerBandLeftToRight) {
    // Listed out of order on purpose: segments sort by position, not by list order.
    const std::vector<TileWindow> windows = {
        {5, 10, 3, 7}, {0, 5, 0, 3}, {5, 10, 0, 3}, {0, 5, 3, 7}};
    // The numbers in a segment are positions in the list above, so the lower band reads {3, 0}:
    // tile 3 starts at x 0 and tile 0 at x 5.
    const auto segments = plan_row_segments(10, 7, windows);
    ASSERT_TRUE(segments) << segments.error();
    EXPECT_EQ(*segments, (std::vector<RowSegment>{{0, 3, {1, 2}}, {3, 7, {3, 0}}}));
}

TEST(PlanRowSegments, CutsWhereverATileStartsOrEnds) {
    // Bricks: the right-hand tiles are offset by two rows from the left-hand ones.
    const std::vector<TileWindow> windows = {
        {0, 4, 0, 4}, {0, 4, 4, 8}, {4, 6, 0, 2}, {4, 6, 2, 6}, {4, 6, 6, 8}};
    // Left tiles end at rows 4 and 8, right ones at 2, 6 and 8, which gives cuts at 2, 4, 6 and 8.
    // Tile 0 therefore appears in two segments, once beside tile 2 and once beside tile 3.
    const auto segments = plan_row_segments(6, 8, windows);
    ASSERT_TRUE(segments) << segments.error();
    EXPECT_EQ(*segments, (std::vector<RowSegment>{
                             {0, 2, {0, 2}}, {2, 4, {0, 3}}, {4, 6, {1, 3}}, {6, 8, {1, 4}}}));
}

// Tile 0 has no columns and tile 1 no rows. They are skipped but still counted, so the tile that
// covers the image keeps its index 2.
TEST(PlanRowSegments, EmptyTilesTakeNoPart) {
    const std::vector<TileWindow> windows = {{0, 0, 0, 1}, {0, 2, 0, 0}, {0, 2, 0, 1}};
    const auto segments = plan_row_segments(2, 1, windows);
    ASSERT_TRUE(segments) << segments.error();
    EXPECT_EQ(*segments, (std::vector<RowSegment>{{0, 1, {2}}}));
}

// Without columns there is nothing to cover, so the rows form one segment with no tiles rather
// than a gap. Without rows there is no segment at all.
TEST(PlanRowSegments, AnImageWithoutPixels) {
    const std::vector<TileWindow> no_columns = {{0, 0, 0, 3}};
    EXPECT_EQ(plan_row_segments(0, 3, no_columns).value(),
              (std::vector<RowSegment>{{0, 3, {}}}));
    const std::vector<TileWindow> no_rows = {{0, 4, 0, 0}};
    EXPECT_TRUE(plan_row_segments(4, 0, no_rows).value().empty());
}

TEST(PlanRowSegments, NamesTheFirstGapOrOverlap) {
    struct Case {
        const char* name;
        std::uint64_t width;
        std::uint64_t height;
        std::vector<TileWindow> windows;
        const char* error;
    };
    // An overlap is reported with the whole windows of both tiles, not just the shared part. In
    // "only empty tiles" the gap is y 0..2 in one piece: the edge at row 1 of an empty tile makes
    // no cut.
    const Case kCases[] = {
        {"gap between tiles",
         10,
         2,
         {{0, 4, 0, 2}, {5, 10, 0, 2}},
         "no tile covers x 4..5, y 0..2"},
        {"gap at the left edge", 10, 2, {{1, 10, 0, 2}}, "no tile covers x 0..1, y 0..2"},
        {"gap at the right edge", 10, 2, {{0, 9, 0, 2}}, "no tile covers x 9..10, y 0..2"},
        {"missing band",
         10,
         6,
         {{0, 10, 0, 2}, {0, 10, 4, 6}},
         "no tile covers x 0..10, y 2..4"},
        {"missing bottom", 10, 6, {{0, 10, 0, 5}}, "no tile covers x 0..10, y 5..6"},
        {"only empty tiles",
         2,
         2,
         {{0, 0, 0, 2}, {0, 2, 1, 1}},
         "no tile covers x 0..2, y 0..2"},
        {"overlap",
         10,
         2,
         {{0, 6, 0, 2}, {5, 10, 0, 2}},
         "tile 0 (x 0..6, y 0..2) overlaps tile 1 (x 5..10, y 0..2)"},
        {"the same tile twice",
         10,
         2,
         {{0, 10, 0, 2}, {0, 10, 0, 2}},
         "tile 0 (x 0..10, y 0..2) overlaps tile 1 (x 0..10, y 0..2)"},
        {"overlap in some rows only",
         4,
         4,
         {{0, 4, 0, 3}, {0, 4, 2, 4}},
         "tile 0 (x 0..4, y 0..3) overlaps tile 1 (x 0..4, y 2..4)"},
        {"outside the image",
         4,
         4,
         {{0, 4, 0, 4}, {4, 5, 0, 4}},
         "tile 1 (x 4..5, y 0..4) is not inside the 4x4 image"},
        {"reversed window",
         4,
         4,
         {{3, 2, 0, 4}},
         "tile 0 (x 3..2, y 0..4) is not inside the 4x4 image"},
    };
    for (const Case& c : kCases) {
        const auto segments = plan_row_segments(c.width, c.height, c.windows);
        ASSERT_FALSE(segments) << c.name;
        EXPECT_EQ(segments.error(),
                  std::string("the tiles do not cover the image exactly: ") + c.error)
            << c.name;
    }
}

}  // namespace
}  // namespace tavelorn
