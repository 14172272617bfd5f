/*
 * Compares the report texts with literal strings, down to field order and the closing newline, so
 * a change to the wording or layout fails here. The internal failure report is checked more
 * loosely, by its message and its ending.
 */
#include "app/run_report.h"

#include <gtest/gtest.h>

namespace tavelorn {
namespace {

TEST(SummaryLine, MatchesTheFixedTemplate) {
    EXPECT_EQ(format_summary_line({8, 320, 200, 1234}),
              "{\"renderer\":\"tavelorn-raytracer-korvel\",\"threads\":8,\"width\":320,"
              "\"height\":200,\"duration_ms\":1234}\n");
    EXPECT_EQ(format_summary_line({1, 0, 0, 0}),
              "{\"renderer\":\"tavelorn-raytracer-korvel\",\"threads\":1,\"width\":0,"
              "\"height\":0,\"duration_ms\":0}\n");
    // The width is the largest 64-bit unsigned value, so a narrower or signed type on the way
    // would change the digits.
    EXPECT_EQ(format_summary_line({1, 18446744073709551615ULL, 1, 5}),
              "{\"renderer\":\"tavelorn-raytracer-korvel\",\"threads\":1,"
              "\"width\":18446744073709551615,\"height\":1,\"duration_ms\":5}\n");
}

TEST(ErrorLine, IsPrefixThenMessageUnchanged) {
    EXPECT_EQ(format_error_line("--output is required"),
              "tavelorn_raytracer_error:--output is required\n");
    // Quotes and braces pass through without escaping: the error line is plain text, not JSON.
    EXPECT_EQ(format_error_line(" \"quoted\" {json}"),
              "tavelorn_raytracer_error: \"quoted\" {json}\n");
}

TEST(InternalFailureReport, CarriesTheMessage) {
    const std::string report = format_internal_failure_report("renderer worker stopped");
    EXPECT_NE(report.find("renderer worker stopped"), std::string::npos);
    EXPECT_FALSE(report.starts_with(kErrorPrefix)) << "not an error line";
    EXPECT_TRUE(report.ends_with("\n"));
}

}  // namespace
}  // namespace tavelorn
