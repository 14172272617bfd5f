/*
 * Runs choose_worker_count over a table of row counts, options, environment values and processor
 * counts. The first usable source decides, in the order option, environment, hardware, and the
 * result is then kept between one and the number of rows.
 */
#include "render/worker_count.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavelorn {
namespace {

constexpr auto kNone = std::nullopt;

struct Case {
    const char* name;
    std::uint64_t rows;
    // An absent option differs from a zero: absent passes the choice on, while 0 asks for one
    // worker.
    std::optional<std::uint64_t> threads;
    std::optional<std::string_view> environment;
    // Passed in as a number, so the cases give the same result on every machine.
    std::uint64_t hardware;
    std::uint64_t expected;
};

// A value of 500 for 100 rows is capped to 100. With no rows the minimum of one wins over the cap.
// 2^64 does not fit in 64 bits and counts as malformed, giving the hardware's 8, while 2^64 - 1 is
// read and then capped.
const Case kCases[] = {
    // With 8 logical processors and 100 rows.
    {"nothing set uses the hardware count", 100, kNone, kNone, 8, 8},
    {"environment +12", 100, kNone, "+12", 8, 12},
    {"environment 12abc is not a count", 100, kNone, "12abc", 8, 8},
    {"environment 0 means one worker", 100, kNone, "0", 8, 1},
    {"--threads wins over the environment", 100, 3, "12", 8, 3},
    {"environment 500 is capped by the rows", 100, kNone, "500", 8, 100},
    {"no rows, --threads 8", 0, 8, kNone, 8, 1},
    {"no rows, environment 8", 0, kNone, "8", 8, 1},
    {"no rows, hardware only", 0, kNone, kNone, 8, 1},
    // Malformed environment values fall back silently.
    {"--threads 0 means one worker", 100, 0, kNone, 8, 1},
    {"environment +4", 100, kNone, "+4", 8, 4},
    {"environment 007", 100, kNone, "007", 8, 7},
    {"space before", 100, kNone, " 4", 8, 8},
    {"space after", 100, kNone, "4 ", 8, 8},
    {"minus one", 100, kNone, "-1", 8, 8},
    {"lone plus", 100, kNone, "+", 8, 8},
    {"empty value", 100, kNone, "", 8, 8},
    {"decimal point", 100, kNone, "4.0", 8, 8},
    {"2^64", 100, kNone, "18446744073709551616", 8, 8},
    {"2^64 - 1 is capped by the rows", 100, kNone, "18446744073709551615", 8, 100},
    {"invalid UTF-8", 100, kNone, "4\xff", 8, 8},
    {"malformed environment falls back to --threads", 100, 5, "x", 8, 5},
    // The hardware count.
    {"a platform reporting 0 processors gives one worker", 100, kNone, kNone, 0, 1},
    {"hardware count capped by the rows", 3, kNone, kNone, 8, 3},
    {"sixteen requested for three rows", 3, 16, kNone, 8, 3},
};

TEST(ChooseWorkerCount, FollowsOptionThenEnvironmentThenHardware) {
    for (const Case& c : kCases) {
        EXPECT_EQ(choose_worker_count(c.rows, c.threads, c.environment, c.hardware), c.expected)
            << c.name;
    }
}

}  // namespace
}  // namespace tavelorn
