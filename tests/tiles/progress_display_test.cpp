/*
 * Pins the exact text shown for a set of progress totals: percentage, throughput and time left are
 * checked alone, then the bar and log lines that join them. One helper builds the totals and the
 * tables of cases each go through one formatter. The tests share no state, so their order does not
 * matter.
 */
#include "tiles/progress_display.h"

#include <gtest/gtest.h>

namespace tavelorn {
namespace {

ProgressTotals totals_of(std::uint64_t rows_done, std::uint64_t rows_total,
                         std::uint64_t tiles_done, std::uint64_t tiles_total,
                         double throughput) {
    ProgressTotals totals;
    totals.rows_done = rows_done;
    totals.rows_total = rows_total;
    // A hundred pixels a row keeps the pixel share equal to the row share, so a case's row counts
    // also give its percentage.
    totals.pixels_done = rows_done * 100;
    totals.pixels_total = rows_total * 100;
    totals.tiles_done = tiles_done;
    totals.tiles_total = tiles_total;
    totals.throughput = throughput;
    return totals;
}

TEST(FormatPercent, RoundsDownSoThatOnlyFinishedShowsAHundred) {
    struct Case {
        std::uint64_t rows_done;
        std::uint64_t rows_total;
        std::uint64_t tiles_done;
        const char* percent;
    };
    const Case kCases[] = {
        {0, 3960, 0, "0.0%"},      {1234, 3960, 0, "31.1%"}, {1999, 2000, 1, "99.9%"},
        {2000, 2000, 2, "100.0%"}, {2000, 2000, 1, "99.9%"},  // every row reported, but a tile
                                                              // is not done
        {0, 0, 0, "0.0%"},         {0, 0, 2, "100.0%"},       // only empty tiles, all done
    };
    for (const Case& c : kCases) {
        // The tile total is 2 in each case. 1999 of 2000 rows is 99.95%, which must be cut to
        // 99.9%, not rounded up to 100.0%.
        EXPECT_EQ(format_percent(totals_of(c.rows_done, c.rows_total, c.tiles_done, 2, 1.0)),
                  c.percent)
            << c.rows_done << "/" << c.rows_total;
    }
}

TEST(FormatPercent, UsesRowsWhenThereAreNoPixels) {
    ProgressTotals totals = totals_of(1, 4, 0, 1, 0.0);
    totals.pixels_done = 0;
    totals.pixels_total = 0;
    EXPECT_EQ(format_percent(totals), "25.0%");
}

TEST(FormatThroughput, ThreeSignificantDigits) {
    struct Case {
        double value;
        const char* text;
    };
    // The unit follows the rounded value: 999.6 would round to 1000, so it becomes 1.00 kpx/s. T
    // is the largest prefix, so 3e15 runs to four digits.
    const Case kCases[] = {
        {0.0, "0 px/s"},        {850.4, "850 px/s"},       {999.4, "999 px/s"},
        {999.6, "1.00 kpx/s"},  {12345.0, "12.3 kpx/s"},   {99949.0, "99.9 kpx/s"},
        {99951.0, "100 kpx/s"}, {4560000.0, "4.56 Mpx/s"}, {7.2e9, "7.20 Gpx/s"},
        {3e15, "3000 Tpx/s"},   {-1.0, "0 px/s"},
    };
    for (const Case& c : kCases) EXPECT_EQ(format_throughput(c.value), c.text) << c.value;
}

TEST(FormatEta, HoursMinutesSecondsRoundedUp) {
    struct Case {
        std::optional<double> seconds;
        const char* text;
    };
    // Hours do not roll over into days, and an estimate as large as 1e30 reads the same as having
    // none.
    const Case kCases[] = {
        {0.0, "ETA 0s"},          {0.2, "ETA 1s"},          {42.0, "ETA 42s"},
        {303.0, "ETA 5m03s"},     {3723.0, "ETA 1h02m03s"}, {360000.0, "ETA 100h00m00s"},
        {std::nullopt, "ETA --"}, {1e30, "ETA --"},
    };
    for (const Case& c : kCases) EXPECT_EQ(format_eta(c.seconds), c.text) << c.text;
}

TEST(ProgressBarText, BarThenTheNumbers) {
    // 31.16% of 30 cells is 9.3, so nine are filled. The 272600 pixels left take 0.06 s, rounded
    // up to 1s.
    EXPECT_EQ(progress_bar_text(totals_of(1234, 3960, 2, 6, 4560000.0)),
              "[#########.....................]  31.1%  rows 1234/3960  tiles 2/6  "
              "4.56 Mpx/s  ETA 1s");
    // With a single tile the tiles part is left out, and finished work has 0s left even at zero
    // throughput.
    EXPECT_EQ(progress_bar_text(totals_of(10, 10, 1, 1, 0.0)),
              "[##############################]  100.0%  rows 10/10  0 px/s  ETA 0s");
}

TEST(ProgressLogText, TheNumbersWithoutTheBar) {
    EXPECT_EQ(progress_log_text(totals_of(0, 3960, 0, 6, 0.0)),
              "0.0% rows 0/3960 tiles 0/6 0 px/s ETA --");
    ProgressTotals waiting;
    waiting.sizes_known = false;
    waiting.tiles_total = 1;
    EXPECT_EQ(progress_log_text(waiting), "waiting for the first progress report");
    EXPECT_EQ(progress_bar_text(waiting), "waiting for the first progress report");
}

}  // namespace
}  // namespace tavelorn
