// The task wrapper's progress lines read back from its log, as a farm manager reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tiles_e2e_harness.h"

namespace tavelorn::testing {
namespace {

using TaskProgressEndToEndTest = TilesEndToEndTest;

// Reports a quarter, a half and three quarters of its window's rows, a little apart, the
// way the renderer does (a new file each time), then lets the real renderer do the work.
constexpr const char* kSlowStart = R"(#!/bin/bash
args=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --x-start) xs=$2 ;; --x-end) xe=$2 ;; --y-start) ys=$2 ;; --y-end) ye=$2 ;;
    --progress-file) p=$2 ;;
  esac
  shift
done
w=$((xe - xs)); h=$((ye - ys))
for quarter in 1 2 3; do
  r=$((h * quarter / 4))
  printf '{"schema":"tavelorn.task-progress.v1","phase":"rendering","progress_percent":0.000,"completed_units":%d,"total_units":%d,"unit":"rows","pixels_completed":%d,"pixels_total":%d,"throughput_units_per_second":1.000,"eta_seconds":1.000,"elapsed_ms":1,"threads":1}\n' \
    "$r" "$h" $((r * w)) $((h * w)) > "$p.next" && mv "$p.next" "$p"
  sleep 0.3
done
exec "$RENDERER" "${args[@]}"
)";

struct LogLine {
    double percent = 0.0;
    std::string rest;  // what follows the number
};

// Every line of the log must be a progress line of the format; their numbers in order.
std::vector<LogLine> read_log(const std::string& log, const std::regex& form) {
    std::vector<LogLine> read;
    for (const std::string& line : lines_of(log)) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(line, match, form)) << "not a progress line: " << line;
        if (!match.empty()) read.push_back({std::stod(match[1].str()), match[2].str()});
    }
    return read;
}

void expect_rising_to_the_end(const std::vector<LogLine>& lines) {
    ASSERT_FALSE(lines.empty());
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_LE(lines[i - 1].percent, lines[i].percent) << "line " << i;
    }
    EXPECT_EQ(lines.back().percent, 100.0);
    // Lines came while the tiles rendered, not only at the end.
    EXPECT_TRUE(std::ranges::any_of(
        lines, [](const LogLine& line) { return line.percent > 0 && line.percent < 100; }));
}

TEST_F(TaskProgressEndToEndTest, LinesRiseWhileTheTilesRenderAndEndAtAHundred) {
    const std::string renderer = scratch.write("slow-start", kSlowStart);
    std::filesystem::permissions(renderer, std::filesystem::perms::owner_all);
    ASSERT_EQ(tiles({"plan", "scene.cfg", "--tiles", "2x1", "--output-dir", kTileDirectory,
                     "--renderer", renderer})
                  .exit_status,
              0);
    RunSettings settings;
    settings.environment["RENDERER"] = kRenderer;
    settings.timeout = std::chrono::seconds(60);
    const auto render = [&](const std::string& format) {
        return run_binary(kTiles,
                          {"render", manifest(), "--task", "0", "--tasks", "1",
                           "--progress-every", "0.1", "--progress-format", format},
                          settings);
    };

    const ProcessResult plain = render("plain");
    ASSERT_EQ(plain.exit_status, 0) << plain.standard_error;
    const std::vector<LogLine> lines = read_log(
        plain.standard_output,
        std::regex(R"(progress: (\d{1,3}\.\d)% \(([0-2] of 2 tiles done(, tile [01] at row )"
                   R"(\d+ of 31)?)\))"));
    expect_rising_to_the_end(lines);
    EXPECT_EQ(lines.back().rest, "2 of 2 tiles done");
    EXPECT_TRUE(std::ranges::any_of(lines, [](const LogLine& line) {
        return line.rest.starts_with("1 of 2 tiles done, tile 1 at row ");
    })) << plain.standard_output;
    // The renderer's own lines stay on standard error, as they were.
    EXPECT_EQ(std::ranges::count(plain.standard_error, '\n'), 4) << plain.standard_error;

    const ProcessResult openjd = render("openjd");
    ASSERT_EQ(openjd.exit_status, 0) << openjd.standard_error;
    expect_rising_to_the_end(
        read_log(openjd.standard_output, std::regex(R"(openjd_progress: (\d{1,3}\.\d)())")));
    ASSERT_EQ(tiles({"stitch", manifest(), "-o", "stitched.ppm"}).exit_status, 0);
    EXPECT_TRUE(scratch.read("stitched.ppm") == full_render());
}

// A tile that failed after rendering every row keeps the task short of a hundred, and an
// interval of 0 leaves the one line at the end.
TEST_F(TaskProgressEndToEndTest, AFailedTileIsNotDone) {
    plan("2x1");
    std::filesystem::create_directory(tile_file(1, ".ppm"));
    const ProcessResult ran =
        tiles({"render", manifest(), "--task", "0", "--tasks", "1", "--progress-every", "0"});
    EXPECT_EQ(ran.exit_status, 2) << ran.standard_error;
    EXPECT_EQ(ran.standard_output, "progress: 99.9% (1 of 2 tiles done)\n");
}

}  // namespace
}  // namespace tavelorn::testing
