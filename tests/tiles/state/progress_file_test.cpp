// Reading renderer progress files and summing them over the tiles.
#include "tiles/state/progress_file.h"

#include <gtest/gtest.h>

#include <vector>

#include "tiles/state/progress_totals.h"

namespace tavelorn {
namespace {

// A progress line exactly as the renderer writes it.
std::string progress_line(std::uint64_t completed, std::uint64_t total, std::uint64_t columns,
                          const char* throughput = "6400.000") {
    // Only the counts, the pixels derived from them and the throughput vary; the percentage, time
    // left and elapsed time stay fixed, so they need not agree with the counts. Throughput is
    // passed as raw JSON text so that a test can put something other than a number there.
    return std::string(
               "{\"schema\":\"tavelorn.task-progress.v1\",\"phase\":\"rendering\","
               "\"progress_percent\":25.000,\"completed_units\":") +
           std::to_string(completed) + ",\"total_units\":" + std::to_string(total) +
           ",\"unit\":\"rows\",\"pixels_completed\":" + std::to_string(completed * columns) +
           ",\"pixels_total\":" + std::to_string(total * columns) +
           ",\"throughput_units_per_second\":" + throughput +
           ",\"eta_seconds\":7.500,\"elapsed_ms\":2500,\"threads\":4}";
}

TEST(ParseProgress, ReadsTheRenderersSnapshot) {
    const auto progress = parse_progress(progress_line(50, 200, 320));
    ASSERT_TRUE(progress);
    // The pixel counts come from 320 columns: 50 rows make 16000 and 200 rows make 64000.
    EXPECT_EQ(*progress, (TileProgress{50, 200, 16000, 64000, 6400.0}));
    EXPECT_FALSE(progress->is_complete());
    // Zero of zero rows is complete, because a tile without rows has nothing left to render.
    EXPECT_TRUE(parse_progress(progress_line(0, 0, 5))->is_complete());
}

TEST(ParseProgress, AnythingElseCountsAsNotStarted) {
    const std::string line = progress_line(50, 200, 320);
    std::string other_schema = line;
    // The 16 is the length of the text being replaced, as is the 14 below. Both edits leave valid
    // JSON of the same shape, so the rejection is due to the schema name or the absent key and not
    // to broken syntax.
    other_schema.replace(other_schema.find("task-progress.v1"), 16, "task-progress.v2");
    std::string without_pixels = line;
    without_pixels.replace(without_pixels.find("\"pixels_total\""), 14, "\"pixels_all\"");
    const std::string kTexts[] = {
        "",                               // truncated before the rewrite
        line.substr(0, line.size() / 2),  // caught half written
        line + "garbage",
        "{}",
        "[1,2]",
        other_schema,
        without_pixels,
        progress_line(201, 200, 320),  // more done than there is
        progress_line(5, 10, 2, "\"fast\""),
    };
    for (const std::string& text : kTexts) EXPECT_FALSE(parse_progress(text)) << text;
}

// A window gives its column range and then its row range, each end exclusive. The empty tile has
// no columns but still ten rows, so the totals are 4 + 6 + 10 = 20 rows and 40 + 60 + 0 = 100
// pixels. Reports are matched to windows by position.
class SumTileProgressTest : public ::testing::Test {
  protected:
    // Three tiles: 10x4, 10x6 and an empty one.
    const std::vector<TileWindow> windows = {{0, 10, 0, 4}, {0, 10, 4, 10}, {0, 0, 0, 10}};
};

TEST_F(SumTileProgressTest, TilesNotStartedStillCountInTheTotals) {
    const std::vector<std::optional<TileProgress>> reports = {TileProgress{1, 4, 10, 40, 100.0},
                                                              std::nullopt, std::nullopt};
    const ProgressTotals totals = sum_tile_progress(windows, reports);
    EXPECT_EQ(totals.rows_done, 1u);
    EXPECT_EQ(totals.rows_total, 20u);
    EXPECT_EQ(totals.pixels_done, 10u);
    EXPECT_EQ(totals.pixels_total, 100u);
    EXPECT_EQ(totals.tiles_done, 0u);
    EXPECT_EQ(totals.tiles_total, 3u);
    EXPECT_EQ(totals.throughput, 100.0);
    EXPECT_FALSE(totals.finished());
    // 90 pixels are left at 100 a second.
    EXPECT_EQ(eta_seconds(totals), 0.9);
}

TEST_F(SumTileProgressTest, OnlyTilesStillRenderingAddThroughput) {
    const std::vector<std::optional<TileProgress>> reports = {TileProgress{4, 4, 40, 40, 500.0},
                                                              TileProgress{3, 6, 30, 60, 20.0},
                                                              TileProgress{10, 10, 0, 0, 0.0}};
    const ProgressTotals totals = sum_tile_progress(windows, reports);
    EXPECT_EQ(totals.rows_done, 17u);
    EXPECT_EQ(totals.tiles_done, 2u);
    // The finished tile's 500 is left out, as it no longer helps the others. Counting it would
    // make the 30 remaining pixels look almost done, where at 20 a second they take 1.5 s.
    EXPECT_EQ(totals.throughput, 20.0);
    EXPECT_EQ(eta_seconds(totals), 1.5);
}

TEST_F(SumTileProgressTest, FinishedWhenEveryTileIsComplete) {
    const std::vector<std::optional<TileProgress>> reports = {TileProgress{4, 4, 40, 40, 9.0},
                                                              TileProgress{6, 6, 60, 60, 9.0},
                                                              TileProgress{10, 10, 0, 0, 0.0}};
    const ProgressTotals totals = sum_tile_progress(windows, reports);
    EXPECT_TRUE(totals.finished());
    EXPECT_EQ(totals.rows_done, 20u);
    // With no pixels left the estimate is zero, although no tile is rendering to supply a
    // throughput.
    EXPECT_EQ(eta_seconds(totals), 0.0);
}

TEST_F(SumTileProgressTest, AReportForAnotherWindowIsIgnored) {
    // Left over from an earlier plan with other tiles: complete, but not this tile.
    const std::vector<std::optional<TileProgress>> reports = {TileProgress{5, 5, 50, 50, 0.0},
                                                              TileProgress{6, 6, 30, 30, 0.0},
                                                              TileProgress{10, 10, 0, 0, 0.0}};
    // The first report has 5 rows where its window has 4. The second has the right 6 rows but 30
    // pixels instead of 60, so matching rows alone are not enough. Only the empty tile's ten rows
    // count.
    const ProgressTotals totals = sum_tile_progress(windows, reports);
    EXPECT_EQ(totals.rows_done, 10u);
    EXPECT_EQ(totals.tiles_done, 1u);
    EXPECT_FALSE(totals.finished());
    EXPECT_EQ(eta_seconds(totals), std::nullopt);  // nothing is rendering
}

TEST(SumTileProgress, CountsSaturateInsteadOfWrapping) {
    constexpr std::uint64_t kMax = 18446744073709551615u;
    const std::vector<TileWindow> windows = {{0, kMax, 0, kMax}, {0, kMax, 0, 2}};
    // The empty report list stands for no tile having started. The row sum would be the maximum
    // plus 2, and the first window's pixel product already exceeds 64 bits; both stop at the
    // maximum, since a wrapped total would be tiny.
    const ProgressTotals totals = sum_tile_progress(windows, {});
    EXPECT_EQ(totals.rows_total, kMax);
    EXPECT_EQ(totals.pixels_total, kMax);
}

TEST(SingleRenderProgress, TotalsComeFromItsOwnFile) {
    // Without a report the sizes are unknown, so zero of zero must not pass for finished here.
    const ProgressTotals waiting = single_render_progress(std::nullopt);
    EXPECT_FALSE(waiting.sizes_known);
    EXPECT_FALSE(waiting.finished());
    const ProgressTotals half = single_render_progress(TileProgress{5, 10, 50, 100, 25.0});
    EXPECT_EQ(half.rows_total, 10u);
    EXPECT_EQ(half.pixels_done, 50u);
    EXPECT_EQ(eta_seconds(half), 2.0);
    EXPECT_TRUE(single_render_progress(TileProgress{10, 10, 100, 100, 25.0}).finished());
}

}  // namespace
}  // namespace tavelorn
