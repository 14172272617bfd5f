// The progress status file as a supervising program polls it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/run_binary.h"
#include "support/scratch_directory.h"

namespace tavelorn::testing {
namespace {

// The 8 by 6 size is the source of the numbers expected below: 6 rows as work units and 6 * 8 = 48
// pixels.
constexpr const char* kScene =
    "camera = { width = 8 height = 6 } sphere = { x = 5 radius = 1 } plane = { z = -1 }";

// Lists directories as well as files at every depth, as paths relative to `directory`. The
// iterator gives no fixed order, so the names are sorted before the tests compare them with exact
// lists; a single stray entry makes such a comparison fail.
std::vector<std::string> entries_below(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        names.push_back(std::filesystem::relative(entry.path(), directory).string());
    }
    std::ranges::sort(names);
    return names;
}

class RenderProgressTest : public ::testing::Test {
  protected:
    void SetUp() override { scratch.write("scene.cfg", kScene); }

    // Runs in the scratch directory, so relative names in `options` land there and `entries_below`
    // can find them. The options follow the fixed arguments, and two threads are requested unless
    // an option says otherwise.
    ProcessResult render(std::vector<std::string> options) const {
        std::vector<std::string> args{"scene.cfg", "-o", "image.ppm", "--threads", "2"};
        args.insert(args.end(), options.begin(), options.end());
        RunSettings settings;
        settings.working_directory = scratch.path();
        return run_binary(kBinary, args, settings);
    }

    ScratchDirectory scratch;
};

TEST_F(RenderProgressTest, TheFileEndsHoldingTheCompleteSnapshotInMissingDirectories) {
    // Neither `status` nor `status/deep` exists yet, so the run has to create both.
    const ProcessResult run = render({"--progress-file", "status/deep/p.json"});
    ASSERT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_TRUE(is_summary(run.standard_error, 2, 8, 6)) << run.standard_error;
    const std::string line = scratch.read("status/deep/p.json");
    // `rfind` with position 0 can match only at the very start, so a result of 0 means the line
    // begins with this text. The prefix stops before the throughput value, which varies with the
    // speed of the run.
    EXPECT_EQ(line.rfind(R"({"schema":"tavelorn.task-progress.v1","phase":"rendering",)"
                         R"("progress_percent":100.000,"completed_units":6,"total_units":6,)"
                         R"("unit":"rows","pixels_completed":48,"pixels_total":48,)"
                         R"("throughput_units_per_second":)",
                         0),
              0u)
        << line;
    // A finished run has no time left, so the estimate is exactly zero, while the elapsed time
    // after it is left unchecked.
    EXPECT_NE(line.find(R"(,"eta_seconds":0.000,"elapsed_ms":)"), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(R"(,"threads":2})")) << line;
    // Only the status file is left in its directory: no temporary file stays behind.
    EXPECT_EQ(entries_below(scratch.path() / "status"),
              (std::vector<std::string>{"deep", "deep/p.json"}));
}

TEST_F(RenderProgressTest, AnEmptyWindowWritesOneCompleteSnapshot) {
    // Equal start and end rows select no rows at all. Zero of zero units must still read as 100
    // percent, with a throughput of 0.000.
    const ProcessResult run =
        render({"--y-start", "3", "--y-end", "3", "--progress-file", "p.json"});
    ASSERT_EQ(run.exit_status, 0) << run.standard_error;
    const std::string line = scratch.read("p.json");
    EXPECT_NE(line.find(R"("progress_percent":100.000,"completed_units":0,"total_units":0,)"
                        R"("unit":"rows","pixels_completed":0,"pixels_total":0,)"
                        R"("throughput_units_per_second":0.000,"eta_seconds":0.000,)"),
              std::string::npos)
        << line;
    // One thread is reported here although `render` asks for two.
    EXPECT_TRUE(line.ends_with(R"(,"threads":1})")) << line;
}

TEST_F(RenderProgressTest, AProgressPathNamingADirectoryIsIgnored) {
    std::filesystem::create_directory(scratch.path() / "busy");
    // The status file cannot replace a directory, yet the render must succeed and write its image.
    const ProcessResult run = render({"--progress-file", "busy"});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(is_summary(run.standard_error, 2, 8, 6)) << run.standard_error;
    EXPECT_TRUE(scratch.exists("image.ppm"));
    // The listing is recursive, so it also proves that nothing was left inside `busy`.
    EXPECT_EQ(entries_below(scratch.path()),
              (std::vector<std::string>{"busy", "image.ppm", "scene.cfg"}));
}

TEST_F(RenderProgressTest, WithoutTheOptionNoFileIsWritten) {
    const ProcessResult run = render({});
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(is_summary(run.standard_error, 2, 8, 6)) << run.standard_error;
    EXPECT_EQ(run.standard_output, "");
    EXPECT_EQ(entries_below(scratch.path()),
              (std::vector<std::string>{"image.ppm", "scene.cfg"}));
}

}  // namespace
}  // namespace tavelorn::testing
