// The task wrapper's progress lines: their wording, and when they come.
#include "tiles/state/task_progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/scratch_directory.h"
#include "tiles/documents.h"
#include "tiles/tiles_command_line.h"

namespace tavelorn {
namespace {

using testing::ScratchDirectory;

TEST(FormatProgressLine, SaysWhereTheTaskStands) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        TaskProgressState state;
        ProgressLineFormat format;
        const char* line;
    };
    // A state lists pixels done and total, then tiles done and total, then the tile being
    // rendered, if there is one. The percentage is the pixel share cut to one decimal: 300 of 800
    // is 37.5 and 2 of 3 is 66.6. It reaches 100.0 only when the tiles are done too, so 800 of 800
    // pixels with 7 of 8 tiles stays at 99.9. Without pixels it is 0.0 until the last tile is
    // done. The near-maximum case would overflow 64 bits if the count were simply multiplied by
    // 1000.
    const Case kCases[] = {
        {"a tile rendering",
         {300, 800, 3, 8, RenderingTile{6, 120, 640}},
         ProgressLineFormat::kPlain,
         "progress: 37.5% (3 of 8 tiles done, tile 6 at row 120 of 640)\n"},
        {"between tiles",
         {800, 800, 8, 8, std::nullopt},
         ProgressLineFormat::kPlain,
         "progress: 100.0% (8 of 8 tiles done)\n"},
        {"open job description",
         {300, 800, 3, 8, RenderingTile{6, 120, 640}},
         ProgressLineFormat::kOpenJd,
         "openjd_progress: 37.5\n"},
        {"rounded down, never up",
         {2, 3, 0, 1, std::nullopt},
         ProgressLineFormat::kOpenJd,
         "openjd_progress: 66.6\n"},
        {"one pixel short of all",
         {999999, 1000000, 0, 1, std::nullopt},
         ProgressLineFormat::kOpenJd,
         "openjd_progress: 99.9\n"},
        {"every row of a tile that failed",
         {800, 800, 7, 8, std::nullopt},
         ProgressLineFormat::kOpenJd,
         "openjd_progress: 99.9\n"},
        {"nothing yet",
         {0, 800, 0, 8, std::nullopt},
         ProgressLineFormat::kOpenJd,
         "openjd_progress: 0.0\n"},
        {"tiles without pixels, done",
         {0, 0, 2, 2, std::nullopt},
         ProgressLineFormat::kOpenJd,
         "openjd_progress: 100.0\n"},
        {"tiles without pixels, not done",
         {0, 0, 1, 2, std::nullopt},
         ProgressLineFormat::kOpenJd,
         "openjd_progress: 0.0\n"},
        {"a task without tiles",
         {0, 0, 0, 0, std::nullopt},
         ProgressLineFormat::kPlain,
         "progress: 100.0% (0 of 0 tiles done)\n"},
        {"counts near the top of their range",
         {kMax / 2, kMax, 0, 1, std::nullopt},
         ProgressLineFormat::kOpenJd,
         "openjd_progress: 49.9\n"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(format_progress_line(c.state, c.format), c.line) << c.name;
    }
}

using testing::man_page;
using testing::source_file;

// The help, the man page and the guide show the lines as the wrapper prints them.
TEST(FormatProgressLine, TheDocumentedLinesAreThePrintedOnes) {
    // Changing these numbers or the wording of a line means changing the help, the guide and the
    // man page with it.
    const TaskProgressState example{300, 800, 3, 8, RenderingTile{6, 120, 640}};
    std::vector<std::string> lines;
    for (const auto format : {ProgressLineFormat::kPlain, ProgressLineFormat::kOpenJd}) {
        std::string line = format_progress_line(example, format);
        // The newline is dropped so that the line can also be found in the middle of a sentence.
        line.pop_back();
        lines.push_back(line);
    }
    const std::string texts[] = {tiles_usage("render"), source_file("docs/tiles.md"),
                                 man_page("tavelorn-tiles.1")};
    for (const std::string& text : texts) {
        // An empty text stops the test here, before the searches below report each line as absent.
        ASSERT_FALSE(text.empty());
        for (const std::string& line : lines) {
            EXPECT_NE(text.find(line), std::string::npos)
                << line << " in " << text.substr(0, 60);
        }
    }
}

// A renderer's snapshot, as it writes it, for a window `columns` wide.
std::string snapshot(std::uint64_t completed, std::uint64_t total, std::uint64_t columns) {
    // The percentage stays at 0.000 whatever the counts are, so the shares expected by the tests
    // can only come from the counts.
    return "{\"schema\":\"tavelorn.task-progress.v1\",\"phase\":\"rendering\","
           "\"progress_percent\":0.000,\"completed_units\":" +
           std::to_string(completed) + ",\"total_units\":" + std::to_string(total) +
           ",\"unit\":\"rows\",\"pixels_completed\":" + std::to_string(completed * columns) +
           ",\"pixels_total\":" + std::to_string(total * columns) +
           ",\"throughput_units_per_second\":10.000,\"eta_seconds\":1.000,"
           "\"elapsed_ms\":100,\"threads\":1}\n";
}

// Two tiles of 10x4 and 10x12 pixels (a quarter and three quarters of the task), a clock
// moved by hand and every line kept.
class TaskProgressTest : public ::testing::Test {
  protected:
    // The fields of a tile are its number, columns, rows and progress file. Together the two hold
    // 40 + 120 = 160 pixels, the base of each percentage below. Both callbacks capture the
    // fixture, so the result must not outlive it; they read the clock and append lines through it,
    // which lets a test see its own changes at once.
    TaskProgress make(std::chrono::milliseconds every,
                      ProgressLineFormat format = ProgressLineFormat::kOpenJd) {
        return TaskProgress(
            {{3, 10, 4, scratch.file("tile-3.progress.json")},
             {5, 10, 12, scratch.file("tile-5.progress.json")}},
            format, every, [this](std::string_view line) { lines.emplace_back(line); },
            [this] { return now; });
    }

    // As the renderer replaces its file: a new file under the name.
    void report(const std::string& name, const std::string& text) {
        // Writing under another name and renaming puts the complete text in place in one step, so
        // a look cannot meet a half-written file.
        scratch.write("next", text);
        std::filesystem::rename(scratch.file("next"), scratch.file(name));
    }

    // Time moves only through this call, so the interval tests are exact and need no sleeping.
    void advance(int milliseconds) { now += std::chrono::milliseconds(milliseconds); }

    ScratchDirectory scratch;
    TaskProgress::Clock::time_point now{};
    std::vector<std::string> lines;
};

TEST_F(TaskProgressTest, WritesAtMostOneLineAnIntervalAndOneAtTheEnd) {
    TaskProgress progress = make(std::chrono::milliseconds(1000));
    // The argument is the position in the list given to make, not the tile number: 0 is tile 3 and
    // 1 is tile 5.
    progress.tile_starting(0);
    report("tile-3.progress.json", snapshot(2, 4, 10));
    advance(999);
    progress.look();
    EXPECT_TRUE(lines.empty());
    // This completes the 1000 ms interval, and the line shows 20 of 160 pixels, 12.5%. The look
    // 500 ms later is too early and writes nothing; the next line is due at 2000 ms, with 40 + 60
    // pixels, 62.5%.
    advance(1);
    progress.look();
    advance(500);
    progress.look();
    progress.tile_ended(0, true);
    progress.tile_starting(1);
    report("tile-5.progress.json", snapshot(6, 12, 10));
    advance(500);
    progress.look();
    progress.tile_ended(1, true);
    // The last line does not wait for the interval: no time has passed since the previous one.
    progress.finish();
    EXPECT_EQ(lines,
              (std::vector<std::string>{"openjd_progress: 12.5\n", "openjd_progress: 62.5\n",
                                        "openjd_progress: 100.0\n"}));
}

TEST_F(TaskProgressTest, ZeroMeansOnlyTheLastLine) {
    TaskProgress progress = make(std::chrono::milliseconds(0));
    EXPECT_EQ(progress.look_every().count(), 0);
    progress.tile_starting(0);
    report("tile-3.progress.json", snapshot(4, 4, 10));
    advance(60000);
    progress.look();
    progress.tile_ended(0, true);
    progress.tile_starting(1);
    // Tile 5 never reported, yet ending it as a success credits all its 120 pixels, which is what
    // brings the last line to 100.0.
    progress.tile_ended(1, true);
    progress.finish();
    EXPECT_EQ(lines, (std::vector<std::string>{"openjd_progress: 100.0\n"}));
}

// A file left by an earlier run of the tile, even one that says it finished, counts for
// nothing until this run's renderer replaces it; a report of another window never counts.
TEST_F(TaskProgressTest, BelievesOnlyThisRunsReports) {
    TaskProgress progress = make(std::chrono::milliseconds(1), ProgressLineFormat::kPlain);
    // This report is in place before tile 5 starts, which makes it a leftover. Believing it would
    // show 99.9% or more at the first look instead of the 25.0% that tile 3 gives.
    report("tile-5.progress.json", snapshot(12, 12, 10));
    progress.tile_starting(0);
    progress.tile_ended(0, true);
    progress.tile_starting(1);
    advance(1);
    progress.look();
    // 6 rows of 20 columns make 120 pixels, the same as this tile's 12 rows of 10, so only
    // comparing the rows tells the two windows apart.
    report("tile-5.progress.json", snapshot(6, 6, 20));  // the same pixels, other rows
    advance(1);
    progress.look();
    // Three rows add 30 pixels to the 40 of tile 3: 70 of 160 is 43.75%, cut to 43.7%.
    report("tile-5.progress.json", snapshot(3, 12, 10));
    advance(1);
    progress.look();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "progress: 25.0% (1 of 2 tiles done, tile 5 at row 0 of 12)\n",
                         "progress: 25.0% (1 of 2 tiles done, tile 5 at row 0 of 12)\n",
                         "progress: 43.7% (1 of 2 tiles done, tile 5 at row 3 of 12)\n"}));
}

// A renderer that failed keeps the rows it reported; a later snapshot with fewer rows (a
// file rewritten by someone else) does not take the line back.
TEST_F(TaskProgressTest, NeverGoesBack) {
    TaskProgress progress = make(std::chrono::milliseconds(1));
    progress.tile_starting(0);
    report("tile-3.progress.json", snapshot(3, 4, 10));
    advance(1);
    progress.look();
    // One row alone would give 6.2%; the highest count seen, 30 of 160 pixels, keeps the line at
    // 18.7%.
    report("tile-3.progress.json", snapshot(1, 4, 10));
    advance(1);
    progress.look();
    progress.tile_ended(0, false);
    progress.tile_starting(1);
    report("tile-5.progress.json", snapshot(12, 12, 10));
    // No look comes between this report and the end of the tile, so its rows count only because
    // the file is still read once more. The last line is then 30 + 120 of 160 pixels, 93.7%: a
    // failed tile keeps what it reported and is not filled up to its full size.
    progress.tile_ended(1, false);
    progress.finish();
    EXPECT_EQ(lines,
              (std::vector<std::string>{"openjd_progress: 18.7\n", "openjd_progress: 18.7\n",
                                        "openjd_progress: 93.7\n"}));
}

}  // namespace
}  // namespace tavelorn
