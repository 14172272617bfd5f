/*
 * Drives a progress reporter against real files in a scratch directory and reads back what it left
 * there. A reporter is given a path and a clock, then start sets the window and worker count, and
 * each report replaces the file with a one-line JSON snapshot. Scripted clocks make rates and
 * times exact, while the tests of file handling can use the real clock. The rest covers what a
 * reader or a later run may meet: partial lines, stray temporary files, links and paths that
 * cannot be written.
 */
#include "render/progress_reporter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_directory.h"

namespace tavelorn {
namespace {

using Clock = ProgressReporter::Clock;
using std::chrono::milliseconds;

// An hour past the clock's epoch, so a test can subtract from it without going below the epoch.
const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1);

// A clock that returns the given readings in turn and counts how often it was read.
struct ScriptedClock {
    // Must hold at least one reading, because the last index is computed as size minus one.
    std::vector<Clock::time_point> readings;
    std::size_t calls = 0;

    ProgressReporter::NowFunction function() {
        // Captures this object by address, so the clock must stay in place and outlive the
        // reporter using it. That is also what lets a test read the call count afterwards.
        return [this] {
            // Once the script runs out the last reading repeats, so a single entry acts as a
            // stopped clock.
            const Clock::time_point reading = readings[std::min(calls, readings.size() - 1)];
            ++calls;
            return reading;
        };
    }
};

std::vector<std::string> directory_entries(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted to be comparable with a
    // fixed list.
    std::ranges::sort(names);
    return names;
}

class ProgressReporterTest : public ::testing::Test {
  protected:
    testing::ScratchDirectory scratch;
};

TEST_F(ProgressReporterTest, WritesTheWorkedExampleWithBothClockReadings) {
    ScriptedClock clock{{kStart + milliseconds(2500)}};
    const std::string path = scratch.file("progress.json");
    ProgressReporter reporter(path, clock.function());
    // With 50 of 200 rows of 320 pixels done after 2.5 s, 16000 pixels give 6400 per second, and
    // the 48000 left take 7.5 s.
    reporter.start(kStart, 200, 320, 4);
    reporter.report(50);
    // Both readings belong to the one report. Starting takes its time as an argument and does not
    // read the clock.
    EXPECT_EQ(clock.calls, 2u);
    EXPECT_EQ(
        scratch.read("progress.json"),
        R"({"schema":"tavelorn.task-progress.v1","phase":"rendering",)"
        R"("progress_percent":25.000,"completed_units":50,"total_units":200,"unit":"rows",)"
        R"("pixels_completed":16000,"pixels_total":64000,)"
        R"("throughput_units_per_second":6400.000,"eta_seconds":7.500,"elapsed_ms":2500,)"
        R"("threads":4})");
}

TEST_F(ProgressReporterTest, RatesComeFromTheFirstReadingAndElapsedFromTheSecond) {
    ScriptedClock clock{{kStart + milliseconds(1000), kStart + milliseconds(1500)}};
    ProgressReporter reporter(scratch.file("p.json"), clock.function());
    reporter.start(kStart, 4, 10, 2);
    reporter.report(1);
    const std::string line = scratch.read("p.json");
    // One row of 10 pixels in the first reading's 1.0 s gives 10 per second, and the 30 pixels
    // left take 3 s. Using the second reading of 1.5 s would give 6.667 instead.
    EXPECT_NE(line.find(R"("throughput_units_per_second":10.000,"eta_seconds":3.000,)"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(R"("elapsed_ms":1500,)"), std::string::npos) << line;
}

TEST_F(ProgressReporterTest, AClockBeforeTheStartCountsAsZero) {
    ScriptedClock clock{{kStart - milliseconds(5)}};
    ProgressReporter reporter(scratch.file("p.json"), clock.function());
    reporter.start(kStart, 4, 10, 2);
    // Two rows are done here, so the zero rate comes from the zero time: a rate is not computed by
    // dividing by nothing or by a negative span.
    reporter.report(2);
    const std::string line = scratch.read("p.json");
    EXPECT_NE(line.find(R"("throughput_units_per_second":0.000,"eta_seconds":0.000,)"
                        R"("elapsed_ms":0,)"),
              std::string::npos)
        << line;
}

TEST_F(ProgressReporterTest, WithoutAPathNothingIsReadOrWritten) {
    ScriptedClock clock{{kStart}};
    ProgressReporter reporter(std::nullopt, clock.function());
    reporter.start(kStart, 10, 10, 1);
    reporter.report(0);
    reporter.report(10);
    // Zero calls shows that a reporter without a path does not even pay for reading the clock.
    EXPECT_EQ(clock.calls, 0u);
    EXPECT_TRUE(directory_entries(scratch.path()).empty());
}

TEST_F(ProgressReporterTest, OnlyTheLastSnapshotSurvivesWithoutANewline) {
    const std::string path = scratch.file("p.json");
    scratch.write("p.json", std::string(1000, 'x'));  // a longer stale file is replaced whole
    ProgressReporter reporter(path);
    reporter.start(Clock::now(), 2, 3, 1);
    reporter.report(0);
    reporter.report(1);
    reporter.report(2);
    const std::string line = scratch.read("p.json");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The fields after it depend on the real clock and are left out.
    EXPECT_EQ(line.rfind(R"({"schema":"tavelorn.task-progress.v1","phase":"rendering",)"
                         R"("progress_percent":100.000,"completed_units":2,"total_units":2,)",
                         0),
              0u)
        << line;
    EXPECT_EQ(line.back(), '}');
    EXPECT_EQ(line.find_first_of(" \n\r\t"), std::string::npos);
    // Temporary files never stay behind.
    EXPECT_EQ(directory_entries(scratch.path()), std::vector<std::string>{"p.json"});
}

TEST_F(ProgressReporterTest, CreatesMissingDirectories) {
    ProgressReporter reporter(scratch.file("a/b/c/p.json"));
    reporter.start(Clock::now(), 1, 1, 1);
    reporter.report(0);
    EXPECT_NE(scratch.read("a/b/c/p.json").find(R"("completed_units":0,)"), std::string::npos);
}

TEST_F(ProgressReporterTest, PathsThatCannotBeWrittenFailSilently) {
    std::filesystem::create_directory(scratch.path() / "dir");
    scratch.write("file", "content");
    const std::string kPaths[] = {
        scratch.file("dir"),          // names a directory
        scratch.file("dir/"),         // the same, with a trailing separator
        scratch.file("file/p.json"),  // a file stands where the directory should be
        "",                           // an empty --progress-file value
    };
    // A failed write must neither throw nor stop the render, so both reports have to return
    // normally for each path.
    for (const std::string& path : kPaths) {
        ProgressReporter reporter(path);
        reporter.start(Clock::now(), 1, 1, 1);
        reporter.report(0);
        reporter.report(1);
    }
    EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / "dir"));
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path() / "dir"));
    EXPECT_EQ(scratch.read("file"), "content");
    // No new entry may appear either, so a failed attempt has to clean up any temporary file it
    // made.
    EXPECT_EQ(directory_entries(scratch.path()), (std::vector<std::string>{"dir", "file"}));
}

TEST_F(ProgressReporterTest, APollingReaderNeverSeesAPartialLine) {
    const std::string path = scratch.file("p.json");
    ProgressReporter reporter(path);
    reporter.start(Clock::now(), 1000, 1000, 8);
    // Writes the file before the reader starts, so that the first poll already finds a complete
    // line.
    reporter.report(0);

    std::atomic<bool> done{false};
    std::atomic<int> bad_reads{0};
    std::thread reader([&] {
        while (!done) {
            const std::string line = scratch.read("p.json");
            // A file caught while truncated reads as empty, and one caught half written lacks the
            // closing brace. Replacing the file in one step shows neither.
            if (line.empty() || line.front() != '{' || line.back() != '}') ++bad_reads;
        }
    });
    for (std::uint64_t completed = 1; completed <= 1000; ++completed)
        reporter.report(completed);
    // Must come before the join, as the reader leaves its loop only when it sees this flag.
    done = true;
    reader.join();
    EXPECT_EQ(bad_reads, 0);
}

TEST_F(ProgressReporterTest, StartRemovesWhatARenderKilledMidWriteLeftBehind) {
    // The id of a process that has ended, as a render killed with SIGKILL leaves it.
    const pid_t child = ::fork();
    // Leaves the child at once, without running the exit handlers and buffer flushes it inherited
    // from the test program.
    if (child == 0) ::_exit(0);
    int status = 0;
    // Waiting also reaps the child. Until then it would remain as a zombie whose id still counts
    // as existing.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The temporary name carries the writer's process id, which ties a leftover to a process that
    // can be looked up.
    const std::string stray = ".progress.json.tmp-" + std::to_string(child) + "-42";
    scratch.write(stray, "{\"completed");
    // Backdated so that the leftover is old as well as ownerless, and cannot pass for a file just
    // being written.
    std::filesystem::last_write_time(
        scratch.path() / stray,
        std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5));
    ScriptedClock clock{{kStart}};
    ProgressReporter reporter(scratch.file("progress.json"), clock.function());
    reporter.start(kStart, 10, 10, 1);
    reporter.report(0);
    EXPECT_EQ(directory_entries(scratch.path()), std::vector<std::string>{"progress.json"});
}

TEST_F(ProgressReporterTest, ASymbolicLinkStaysALink) {
    ScriptedClock clock{{kStart}};
    // The target is relative and does not exist yet, so the report has to create real.json through
    // the link. Renaming a finished file onto the link's own name would replace the link instead.
    std::filesystem::create_symlink("real.json", scratch.path() / "progress.json");
    ProgressReporter reporter(scratch.file("progress.json"), clock.function());
    reporter.start(kStart, 10, 10, 1);
    reporter.report(5);
    EXPECT_TRUE(std::filesystem::is_symlink(scratch.path() / "progress.json"));
    EXPECT_NE(scratch.read("real.json").find("\"completed_units\":5"), std::string::npos)
        << scratch.read("real.json");
}

}  // namespace
}  // namespace tavelorn
