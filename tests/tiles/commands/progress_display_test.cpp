#include "tiles/commands/progress_display.h"

#include <gtest/gtest.h>

#include <limits>

namespace tavelorn {
namespace {

ProgressTotals totals_of(std::uint64_t rows_done, std::uint64_t rows_total,
                         std::uint64_t tiles_done, std::uint64_t tiles_total,
                         double throughput) {
    ProgressTotals totals;
    totals.rows_done = rows_done;
    totals.rows_total = rows_total;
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
        {0, 3960, 0, "0.0%"},
        {1234, 3960, 0, "31.1%"},
        {1999, 2000, 1, "99.9%"},
        {2000, 2000, 2, "100.0%"},
        {2000, 2000, 1, "99.9%"},  // every row reported, but a tile
                                   // is not done
        {0, 0, 0, "0.0%"},
        {0, 0, 2, "100.0%"},  // only empty tiles, all done
    };
    for (const Case& c : kCases) {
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
    const Case kCases[] = {
        {0.0, "0 px/s"},         {850.4, "850 px/s"},
        {999.4, "999 px/s"},     {999.6, "1.00 kpx/s"},
        {12345.0, "12.3 kpx/s"}, {99949.0, "99.9 kpx/s"},
        {99951.0, "100 kpx/s"},  {4560000.0, "4.56 Mpx/s"},
        {7.2e9, "7.20 Gpx/s"},   {3e15, "3.00 Ppx/s"},
        {-1.0, "0 px/s"},        {2.5e20, "250 Epx/s"},
        {1e308, ">999 Epx/s"},   {std::numeric_limits<double>::infinity(), ">999 Epx/s"},
    };
    for (const Case& c : kCases) EXPECT_EQ(format_throughput(c.value), c.text) << c.value;
}

TEST(FormatEta, HoursMinutesSecondsRoundedUp) {
    struct Case {
        std::optional<double> seconds;
        const char* text;
    };
    const Case kCases[] = {
        {0.0, "ETA 0s"},        {0.2, "ETA 1s"},          {42.0, "ETA 42s"},
        {303.0, "ETA 5m03s"},   {3723.0, "ETA 1h02m03s"}, {356400.0, "ETA 99h00m00s"},
        {356401.0, "ETA >99h"}, {std::nullopt, "ETA --"}, {1e30, "ETA --"},
    };
    for (const Case& c : kCases) EXPECT_EQ(format_eta(c.seconds), c.text) << c.text;
}

TEST(ProgressBarText, BarThenTheNumbersAtFixedWidths) {
    EXPECT_EQ(progress_bar_text(totals_of(1234, 3960, 2, 6, 4560000.0)),
              "[#########.....................]   31.1%  rows 1234/3960  tiles 2/6  "
              "4.56 Mpx/s  ETA 1s      ");
    EXPECT_EQ(progress_bar_text(totals_of(7, 3960, 0, 6, 850.0)),
              "[..............................]    0.1%  rows    7/3960  tiles 0/6  "
              "  850 px/s  ETA 7m46s   ");
}

// Every frame of one render has the same width, whatever the counts, the rate and the
// estimate, so that the bar never moves.
TEST(ProgressBarText, OneRenderKeepsOneWidth) {
    const ProgressTotals frames[] = {
        totals_of(0, 3960, 0, 6, 0.0),         totals_of(1, 3960, 0, 6, 12.0),
        totals_of(99, 3960, 1, 6, 999.4),      totals_of(1234, 3960, 2, 6, 4560000.0),
        totals_of(3959, 3960, 5, 6, 3e15),     totals_of(2000, 3960, 3, 6, 0.001),
        totals_of(3960, 3960, 5, 6, 100000.0),
    };
    for (const std::uint64_t columns : {200u, 100u, 80u, 60u, 45u, 30u}) {
        const std::size_t width = progress_bar_text(frames[0], columns).size();
        for (const ProgressTotals& frame : frames) {
            const std::string line = progress_bar_text(frame, columns);
            EXPECT_EQ(line.size(), width) << columns << ": " << line;
            EXPECT_LE(line.size(), columns) << line;
        }
    }
}

// The fields a terminal of each width gets, from one moment of a 2x3 grid: the least
// important leave first, whole, and the bar narrows before it goes.
TEST(ProgressBarText, NarrowTerminalsLoseTheLeastImportantFieldsWhole) {
    struct Case {
        std::uint64_t columns;
        const char* line;
    };
    // Widths: percentage 6, rows 14, tiles 9, throughput 10, time left 12, gaps of 2,
    // the bar's brackets 2 and its cells 10 to 30.
    const Case kCases[] = {
        {200,
         "[#########.....................]   31.1%  rows 1234/3960  tiles 2/6  4.56 Mpx/s  "
         "ETA 1s      "},
        {80,
         "[#####............]   31.1%  rows 1234/3960  tiles 2/6  4.56 Mpx/s  ETA 1s      "},
        {73, "[###.......]   31.1%  rows 1234/3960  tiles 2/6  4.56 Mpx/s  ETA 1s      "},
        {72, "[#######..................]   31.1%  tiles 2/6  4.56 Mpx/s  ETA 1s      "},
        {60, "[####.........]   31.1%  tiles 2/6  4.56 Mpx/s  ETA 1s      "},
        {55, "[######..............]   31.1%  tiles 2/6  ETA 1s      "},
        {45, "[###.......]   31.1%  tiles 2/6  ETA 1s      "},
        {40, "[####............]   31.1%  ETA 1s      "},
        {30, " 31.1%  ETA 1s      "},
        {19, " 31.1%"},
        {5, "31.1%"},
        {3, "31."},
    };
    const ProgressTotals totals = totals_of(1234, 3960, 2, 6, 4560000.0);
    for (const Case& c : kCases) {
        EXPECT_EQ(progress_bar_text(totals, c.columns), c.line) << c.columns;
    }
}

TEST(FinishedBarText, TotalTimeAndAverageInsteadOfRateAndEstimate) {
    const ProgressTotals done = totals_of(3960, 3960, 6, 6, 0.0);
    EXPECT_EQ(finished_bar_text(done, 14.2, 28285.7, 200),
              "[##############################]  100.0%  rows 3960/3960  tiles 6/6  "
              "average 28.3 kpx/s  total 15s");
    // A watch too short to measure a rate says only how long it took.
    EXPECT_EQ(finished_bar_text(done, 0.01, std::nullopt, 200),
              "[##############################]  100.0%  rows 3960/3960  tiles 6/6  total 1s");
    // Narrower, the rows and the average leave first, then the tiles; the bar keeps the
    // cells it had while the render ran.
    EXPECT_EQ(finished_bar_text(done, 14.2, 28285.7, 60),
              "[#############]  100.0%  tiles 6/6  total 15s");
    EXPECT_EQ(finished_bar_text(done, 14.2, 28285.7, 40),
              "[################]  100.0%  total 15s");
    EXPECT_EQ(finished_log_text(done, 14.2, 28285.7),
              "100.0% rows 3960/3960 tiles 6/6 average 28.3 kpx/s total 15s");
    EXPECT_EQ(finished_log_text(done, 0.01, std::nullopt),
              "100.0% rows 3960/3960 tiles 6/6 total 1s");
}

// The bar's cells, "[" to "]"; empty without a bar.
std::string bar_part(const std::string& line) {
    return line.starts_with("[") ? line.substr(0, line.find(']') + 1) : std::string();
}

// From the first line of a render to the last one, at any terminal width, the bar has one
// width: the last line's wider texts (average, a total of hours) give way instead.
TEST(FinishedBarText, TheBarKeepsTheWidthItHadWhileRunning) {
    struct Finish {
        double seconds;
        std::optional<double> average;
    };
    const Finish kFinishes[] = {
        {0.01, std::nullopt}, {14.2, 28285.7}, {3723.0, 4560000.0}, {360000.0, 999.0}};
    for (const std::uint64_t tiles : {1u, 6u}) {
        const ProgressTotals first = totals_of(0, 3960, 0, tiles, 0.0);
        const ProgressTotals done = totals_of(3960, 3960, tiles, tiles, 0.0);
        for (std::uint64_t columns = 20; columns <= 120; ++columns) {
            const std::string bar = bar_part(progress_bar_text(first, columns));
            for (const Finish& finish : kFinishes) {
                const std::string last =
                    finished_bar_text(done, finish.seconds, finish.average, columns);
                EXPECT_EQ(bar_part(last).size(), bar.size()) << columns << " columns: " << last;
                EXPECT_LE(last.size(), columns) << last;
                EXPECT_NE(last.find("100.0%"), std::string::npos) << last;
            }
        }
    }
}

TEST(ProgressLogText, TheNumbersWithoutTheBar) {
    EXPECT_EQ(progress_log_text(totals_of(0, 3960, 0, 6, 0.0)),
              "0.0% rows 0/3960 tiles 0/6 0 px/s ETA --");
    ProgressTotals waiting;
    waiting.sizes_known = false;
    waiting.tiles_total = 1;
    EXPECT_EQ(progress_log_text(waiting), "waiting for the first progress report");
    EXPECT_EQ(progress_bar_text(waiting), "waiting for the first progress report");
    EXPECT_EQ(progress_bar_text(waiting, 20), "waiting for the firs");
}

}  // namespace
}  // namespace tavelorn
