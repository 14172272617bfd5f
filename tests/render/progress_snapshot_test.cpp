/*
 * Checks the arithmetic behind a progress line and the text it is printed as, with no files or
 * clocks involved. A snapshot is computed from row counts, window size, worker count and two
 * separate times, then formatted as JSON. The helpers for three-decimal numbers, wide integers and
 * elapsed time are also tested alone, since the line's exact characters depend on their rounding
 * and range.
 */
#include "render/progress_snapshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

namespace tavelorn {
namespace {

using std::chrono::nanoseconds;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Takes the time twice because the two serve different fields: seconds feed the rate and the
// remaining time, while the milliseconds are printed as given.
std::string line_for(std::uint64_t completed, std::uint64_t rows, std::uint64_t columns,
                     std::uint64_t workers, double seconds, unsigned __int128 elapsed_ms) {
    return format_progress_line(
        make_progress_snapshot(completed, rows, columns, workers, seconds, elapsed_ms));
}

TEST(ProgressLine, WorkedExample) {
    EXPECT_EQ(
        line_for(50, 200, 320, 4, 2.5, 2500),
        R"({"schema":"tavelorn.task-progress.v1","phase":"rendering",)"
        R"("progress_percent":25.000,"completed_units":50,"total_units":200,"unit":"rows",)"
        R"("pixels_completed":16000,"pixels_total":64000,)"
        R"("throughput_units_per_second":6400.000,"eta_seconds":7.500,"elapsed_ms":2500,)"
        R"("threads":4})");
}

// Rates are kept as text with three decimals, so a row states what a reader of the file would see
// and needs no tolerance.
struct SnapshotCase {
    const char* name;
    std::uint64_t completed, rows, columns;
    double seconds;
    const char* percent;
    std::uint64_t pixels_completed, pixels_total;
    const char* throughput;
    const char* eta;
};

// The remaining time is pixels left over throughput: two of three rows in 1 s is 20 pixels per
// second, so the last 10 take 0.5 s. Percent counts rows instead, which is why a window without
// columns still reaches 50, and a window without rows is 100 rather than 0/0. In the saturating
// row the total stops at the 64-bit maximum, and dividing what is left by 12 per second gives the
// long figure, rounded to the nearest double.
const SnapshotCase kSnapshotCases[] = {
    {"first snapshot at time zero", 0, 200, 320, 0.0, "0.000", 0, 64000, "0.000", "0.000"},
    {"first snapshot later has no rate and no eta", 0, 200, 320, 1.0, "0.000", 0, 64000,
     "0.000", "0.000"},
    {"one of three rows", 1, 3, 10, 1.0, "33.333", 10, 30, "10.000", "2.000"},
    {"two of three rows", 2, 3, 10, 1.0, "66.667", 20, 30, "20.000", "0.500"},
    {"all rows leave no eta", 3, 3, 10, 2.0, "100.000", 30, 30, "15.000", "0.000"},
    {"empty window", 0, 0, 320, 0.5, "100.000", 0, 0, "0.000", "0.000"},
    {"no columns: the percent still advances", 5, 10, 0, 1.0, "50.000", 0, 0, "0.000", "0.000"},
    {"pixel products saturate", 3, kMax, 4, 1.0, "0.000", 12, kMax, "12.000",
     "1537228672809129216.000"},
    {"completed pixels saturate as well", kMax, kMax, 2, 1.0, "100.000", kMax, kMax,
     "18446744073709551616.000", "0.000"},
};

TEST(ProgressSnapshot, ComputesRatesFromTheFirstReading) {
    for (const SnapshotCase& c : kSnapshotCases) {
        // The 7 ms bears no relation to the row's seconds, so the check below shows that it is
        // passed through and not derived from them.
        const ProgressSnapshot s =
            make_progress_snapshot(c.completed, c.rows, c.columns, 4, c.seconds, 7);
        EXPECT_EQ(format_fixed_three(s.percent), c.percent) << c.name;
        EXPECT_EQ(s.completed_rows, c.completed) << c.name;
        EXPECT_EQ(s.total_rows, c.rows) << c.name;
        EXPECT_EQ(s.pixels_completed, c.pixels_completed) << c.name;
        EXPECT_EQ(s.pixels_total, c.pixels_total) << c.name;
        EXPECT_EQ(format_fixed_three(s.throughput), c.throughput) << c.name;
        EXPECT_EQ(format_fixed_three(s.eta), c.eta) << c.name;
        EXPECT_EQ(s.elapsed_ms, 7u) << c.name;
        EXPECT_EQ(s.threads, 4u) << c.name;
    }
}

TEST(ProgressLine, EmptyWindowLine) {
    EXPECT_EQ(line_for(0, 0, 0, 1, 0.0, 0),
              R"({"schema":"tavelorn.task-progress.v1","phase":"rendering",)"
              R"("progress_percent":100.000,"completed_units":0,"total_units":0,"unit":"rows",)"
              R"("pixels_completed":0,"pixels_total":0,"throughput_units_per_second":0.000,)"
              R"("eta_seconds":0.000,"elapsed_ms":0,"threads":1})");
}

TEST(FormatFixedThree, RoundsTheExactBinaryValueWithTiesToEven) {
    struct Case {
        double value;
        const char* expected;
    };
    // An exact tie needs a value that binary can hold: 0.0625 lies midway between 0.062 and 0.063
    // and goes to the even 2, while 0.1875 goes up to the even 8. Decimals such as 0.0005 are
    // stored slightly off, so they are no ties and round to the nearer side. The last literal is
    // itself rounded to 2^64 before formatting.
    const Case kCases[] = {
        {0.0, "0.000"},
        {2.5, "2.500"},
        {0.0625, "0.062"},  // exact tie, even digit below
        {0.1875, "0.188"},  // exact tie, even digit above
        {2.0625, "2.062"},
        {0.0005, "0.001"},  // stored slightly above the tie
        {1.0005, "1.000"},  // stored slightly below the tie
        {0.9995, "1.000"},  // carries into the integer part
        {100.0 / 3.0, "33.333"},
        {1e20, "100000000000000000000.000"},
        {18446744073709551615.0, "18446744073709551616.000"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(format_fixed_three(c.value), c.expected) << c.value;
    }
}

TEST(FormatFixedThree, WritesEveryIntegerDigitOfTheLargestDouble) {
    const std::string text = format_fixed_three(std::numeric_limits<double>::max());
    // 309 integer digits, then the point and three decimals. A fixed buffer sized for everyday
    // values would be too short.
    EXPECT_EQ(text.size(), 309u + 4u);
    EXPECT_EQ(text.substr(0, 6), "179769");
    EXPECT_EQ(text.substr(text.size() - 4), ".000");
}

TEST(FormatDecimal, WritesPlainDigitsUpTo128Bits) {
    EXPECT_EQ(format_decimal(0), "0");
    EXPECT_EQ(format_decimal(2500), "2500");
    EXPECT_EQ(format_decimal(kMax), "18446744073709551615");
    // The cast comes before the multiplication, which would otherwise wrap at 64 bits.
    EXPECT_EQ(format_decimal(static_cast<unsigned __int128>(kMax) * 1000 + 999),
              "18446744073709551615999");
    // All 128 bits set is the largest value the type holds, 2^128 - 1.
    EXPECT_EQ(format_decimal(~static_cast<unsigned __int128>(0)),
              "340282366920938463463374607431768211455");
}

TEST(ElapsedTime, SecondsAndTruncatedMilliseconds) {
    struct Case {
        nanoseconds elapsed;
        double seconds;
        unsigned __int128 milliseconds;
    };
    // Seconds are compared exactly, so the expected values are written as whole seconds plus a
    // fraction over 1e9, to round the same way as the result. Milliseconds drop the remainder:
    // 2,000,999,999 ns is 2000.999999 ms and gives 2000.
    const Case kCases[] = {
        {nanoseconds(0), 0.0, 0},
        {nanoseconds(2'500'000'000), 2.5, 2500},
        {nanoseconds(2'000'999'999), 2.0 + 999'999.0 / 1e9, 2000},
        {nanoseconds(999'999), 999'999.0 / 1e9, 0},
        {nanoseconds(-5), 0.0, 0},  // a clock reading before the start counts as zero
        {nanoseconds::max(), 9223372036.0 + 854'775'807.0 / 1e9, 9223372036854},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(elapsed_seconds(c.elapsed), c.seconds) << c.elapsed.count();
        EXPECT_EQ(elapsed_milliseconds(c.elapsed), c.milliseconds) << c.elapsed.count();
    }
}

}  // namespace
}  // namespace tavelorn
