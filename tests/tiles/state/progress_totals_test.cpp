#include "tiles/state/progress_totals.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavelorn {
namespace {

// Two tiles of 10x4 and 10x6.
const std::vector<TileWindow> kWindows = {{0, 10, 0, 4}, {0, 10, 4, 10}};

// A tile whose renderer reported every row but whose image is unusable must be rendered
// again: it counts nothing, so the totals never claim every row while a tile is missing.
TEST(SumTileProgressWithJudgements, ACompleteReportWithoutItsImageCountsNothing) {
    struct Case {
        const char* what;
        std::vector<bool> done;
        std::uint64_t rows_done;
        std::uint64_t pixels_done;
        std::uint64_t tiles_done;
        double throughput;
    };
    const std::vector<std::optional<TileProgress>> reports = {TileProgress{4, 4, 40, 40, 500.0},
                                                              TileProgress{3, 6, 30, 60, 20.0}};
    const Case kCases[] = {
        {"both judged", {true, false}, 7, 70, 1, 20.0},
        {"first image bad", {false, false}, 3, 30, 0, 20.0},
        {"no judgement: the reports' word", {}, 7, 70, 1, 20.0},
    };
    for (const Case& c : kCases) {
        const ProgressTotals totals = sum_tile_progress(kWindows, reports, c.done);
        EXPECT_EQ(totals.rows_done, c.rows_done) << c.what;
        EXPECT_EQ(totals.rows_total, 10u) << c.what;
        EXPECT_EQ(totals.pixels_done, c.pixels_done) << c.what;
        EXPECT_EQ(totals.tiles_done, c.tiles_done) << c.what;
        EXPECT_EQ(totals.throughput, c.throughput) << c.what;
    }
}

TEST(SumTileProgressWithJudgements, EveryRowReportedButAnImageMissingIsNotEveryRow) {
    const std::vector<std::optional<TileProgress>> reports = {TileProgress{4, 4, 40, 40, 0.0},
                                                              TileProgress{6, 6, 60, 60, 0.0}};
    const ProgressTotals totals = sum_tile_progress(kWindows, reports, {true, false});
    EXPECT_EQ(totals.rows_done, 4u);
    EXPECT_EQ(totals.pixels_done, 40u);
    EXPECT_FALSE(totals.finished());
    EXPECT_EQ(eta_seconds(totals), std::nullopt);  // nothing renders it again yet
}

// Looks of a render whose first rows (sky) go ten times faster than the rest.
TEST(PixelRate, FollowsThePaceOfTheLastSeconds) {
    PixelRate rate;
    EXPECT_EQ(rate.recent(), std::nullopt);
    EXPECT_EQ(rate.average(), std::nullopt);
    rate.add(0.0, 0);
    rate.add(0.5, 5000);
    // Half a second is too little to make a rate of.
    EXPECT_EQ(rate.recent(), std::nullopt);
    EXPECT_EQ(rate.average(), std::nullopt);
    rate.add(1.0, 10000);
    EXPECT_EQ(rate.recent(), 10000.0);
    for (int second = 2; second <= 30; ++second) rate.add(second, 10000 + (second - 1) * 1000);
    // The window holds only the slow part now; the average still carries the fast start.
    EXPECT_EQ(rate.recent(), 1000.0);
    EXPECT_EQ(rate.average(), 39000.0 / 30.0);
}

TEST(PixelRate, TheWindowReachesBackToTheLastLookBeforeIt) {
    PixelRate rate;
    rate.add(0.0, 0);
    rate.add(3.0, 900);
    rate.add(12.0, 1800);  // the window starts at 2 s: the look at 0 s still opens it
    EXPECT_EQ(rate.recent(), 1800.0 / 12.0);
    rate.add(13.5, 2100);  // the window starts at 3.5 s: now the look at 3 s opens it
    EXPECT_EQ(rate.recent(), 1200.0 / 10.5);
    EXPECT_EQ(rate.average(), 2100.0 / 13.5);
}

TEST(PixelRate, FewerPixelsThanBeforeStartsAfresh) {
    PixelRate rate;
    rate.add(0.0, 0);
    rate.add(5.0, 5000);
    rate.add(6.0, 100);  // a tile's image went bad: its pixels no longer count
    EXPECT_EQ(rate.recent(), std::nullopt);
    EXPECT_EQ(rate.average(), std::nullopt);
    rate.add(8.0, 300);
    EXPECT_EQ(rate.recent(), 100.0);
    EXPECT_EQ(rate.average(), 100.0);
}

}  // namespace
}  // namespace tavelorn
