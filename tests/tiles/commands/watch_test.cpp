#include "tiles/commands/watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <thread>
#include <vector>

#include "support/scratch_directory.h"
#include "tiles/tile_images.h"

namespace tavelorn {
namespace {

using testing::grid_manifest;
using testing::ScratchDirectory;

constexpr std::chrono::milliseconds kQuick{1};
// Bounds every watch here: a fault that keeps it looking ends it after this, unfinished.
constexpr std::chrono::seconds kTestStall{30};

std::string progress_line(std::uint64_t completed, std::uint64_t total, std::uint64_t columns) {
    return "{\"schema\":\"tavelorn.task-progress.v1\",\"phase\":\"rendering\","
           "\"progress_percent\":0.000,\"completed_units\":" +
           std::to_string(completed) + ",\"total_units\":" + std::to_string(total) +
           ",\"unit\":\"rows\",\"pixels_completed\":" + std::to_string(completed * columns) +
           ",\"pixels_total\":" + std::to_string(total * columns) +
           ",\"throughput_units_per_second\":1000.000,\"eta_seconds\":0.000,"
           "\"elapsed_ms\":1,\"threads\":1}";
}

// What a terminal watch of 80 columns writes first: 79 spaces, which wrap onto a new line
// only when the cursor is not at the start of one, and a carriage return.
const std::string kFreshLine = std::string(79, ' ') + "\r";

class WatchTest : public ::testing::Test {
  protected:
    // A 2x1 grid over 10x4: two tiles of 5x4.
    // Its scene is the three bytes the manifest's hash and size were made from, since watch
    // checks the scene as status does.
    void SetUp() override {
        Manifest manifest = grid_manifest(10, 4, {2, 1});
        manifest.scene = scratch.write("scene.cfg", "abc");
        scratch.write("tiles/manifest.json", format_manifest(manifest));
    }

    // Replaced in one step, so a watch running meanwhile never sees a partial file. A
    // finished tile gets its image first, as the renderer writes it.
    void report(int tile, std::uint64_t completed) const {
        if (completed == 4) {
            const TileWindow window{tile * 5ull, tile * 5ull + 5, 0, 4};
            scratch.write("tiles/tile-" + std::to_string(tile) + ".ppm",
                          testing::pattern_ppm(window));
        }
        const std::string name = "tiles/tile-" + std::to_string(tile) + ".progress.json";
        scratch.write(name + ".new", progress_line(completed, 4, 5));
        std::filesystem::rename(scratch.file(name + ".new"), scratch.file(name));
    }

    // Collects what watch shows, with the elapsed time replaced by T. The average
    // throughput of a finished watch is measured only over a second or more, which these
    // quick watches take only on a badly overloaded machine; it is dropped too.
    ShowText collector(std::function<void(int)> on_show = {}) {
        return [this, on_show](std::string_view text) {
            static const std::regex kTime(
                "(average [0-9.]+ [kMGT]?px/s +)?(elapsed|total) [0-9hms]+");
            shown.push_back(std::regex_replace(std::string(text), kTime, "$2 T"));
            if (on_show) on_show(static_cast<int>(shown.size()));
            return std::expected<void, std::string>();
        };
    }

    // Runs watch, collecting what it shows; on_show runs after each show.
    std::expected<WatchOutcome, std::string> watch(WatchOutput output, bool once = false,
                                                   std::function<void(int)> on_show = {}) {
        WatchOptions options{scratch.file("tiles/manifest.json"), kQuick, once};
        options.stall_after = kTestStall;
        options.wait_for_file = std::chrono::milliseconds(0);
        return watch_progress(options, WatchDisplay{output, 80}, collector(on_show));
    }

    ScratchDirectory scratch;
    std::vector<std::string> shown;
};

TEST_F(WatchTest, EndsAtOnceWhenEveryTileIsComplete) {
    report(0, 4);
    report(1, 4);
    const auto watched = watch(WatchOutput::kLines);
    ASSERT_TRUE(watched);
    EXPECT_TRUE(watched->finished);
    EXPECT_EQ(shown, std::vector<std::string>{"100.0% rows 8/8 tiles 2/2 total T\n"});
}

TEST_F(WatchTest, KeepsLookingUntilTheLastTileCompletes) {
    // Tile 1 is not there at first, then half done, then complete.
    report(0, 4);
    const auto progress = [&](int shows) {
        if (shows == 1) report(1, 2);
        if (shows == 2) report(1, 4);
    };
    ASSERT_TRUE(watch(WatchOutput::kLines, false, progress));
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "50.0% rows 4/8 tiles 1/2 0 px/s ETA -- elapsed T\n",
                         "75.0% rows 6/8 tiles 1/2 1.00 kpx/s ETA 1s elapsed T\n",
                         "100.0% rows 8/8 tiles 2/2 total T\n",
                     }));
}

TEST_F(WatchTest, PlainLinesOnlyWhenSomethingChanged) {
    report(0, 1);
    report(1, 4);
    // Many looks at an unchanged state before the last tile completes.
    std::thread finisher([&] {
        std::this_thread::sleep_for(kQuick * 50);
        report(0, 4);
    });
    const auto watched = watch(WatchOutput::kLines);
    finisher.join();
    ASSERT_TRUE(watched);
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "62.5% rows 5/8 tiles 1/2 1.00 kpx/s ETA 1s elapsed T\n",
                         "100.0% rows 8/8 tiles 2/2 total T\n",
                     }));
}

TEST_F(WatchTest, ATerminalGetsTheBarRedrawnInPlace) {
    report(0, 4);
    const auto progress = [&](int shows) {
        if (shows == 2) report(1, 4);
    };
    ASSERT_TRUE(watch(WatchOutput::kTerminal, false, progress));
    ASSERT_EQ(shown.size(), 3u);
    // 79 columns: every field at its fixed width, and a bar of the 22 cells left. The
    // first frame starts on a fresh line (kFreshLine), the next ones redraw their own.
    const std::string frame =
        "[###########...........]   50.0%  rows 4/8  tiles 1/2      0 px/s  ETA --      "
        "\x1b[K";
    EXPECT_EQ(shown[0], kFreshLine + frame);
    EXPECT_EQ(shown[1], "\r" + frame);
    EXPECT_EQ(shown[2],
              "\r[######################]  100.0%  rows 8/8  tiles 2/2  total T\x1b[K\n");
}

TEST_F(WatchTest, OnceShowsTheCurrentStateAndStops) {
    const auto watched = watch(WatchOutput::kTerminal, true);
    ASSERT_TRUE(watched);
    EXPECT_FALSE(watched->finished);  // so that a script sees the tiles are not done
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(
        shown[0],
        kFreshLine +
            "[......................]    0.0%  rows 0/8  tiles 0/2      0 px/s  ETA --      "
            "\x1b[K\n");
}

TEST_F(WatchTest, UnreadableProgressCountsAsNotStarted) {
    scratch.write("tiles/tile-0.progress.json", "{\"schema\":\"tavelorn.task-pro");
    std::filesystem::create_directories(scratch.file("tiles/tile-1.progress.json"));
    ASSERT_TRUE(watch(WatchOutput::kLines, true));
    EXPECT_EQ(shown,
              std::vector<std::string>{"0.0% rows 0/8 tiles 0/2 0 px/s ETA -- total T\n"});
}

TEST_F(WatchTest, ASingleRendersProgressFile) {
    WatchOptions options{scratch.file("render.progress.json"), kQuick, false};
    options.stall_after = kTestStall;
    scratch.write("render.progress.json", progress_line(0, 10, 2));
    const auto watched = watch_progress(options, WatchDisplay{}, collector([&](int shows) {
                                            scratch.write("render.progress.json",
                                                          progress_line(shows * 5, 10, 2));
                                        }));
    ASSERT_TRUE(watched);
    EXPECT_TRUE(watched->finished);
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "0.0% rows 0/10 1.00 kpx/s ETA 1s elapsed T\n",
                         "50.0% rows 5/10 1.00 kpx/s ETA 1s elapsed T\n",
                         "100.0% rows 10/10 total T\n",
                     }));
}

TEST_F(WatchTest, AnImageThatWentBadAfterItsReportIsNotDone) {
    report(0, 4);
    report(1, 4);
    std::filesystem::resize_file(scratch.file("tiles/tile-1.ppm"), 20);
    const auto watched = watch(WatchOutput::kLines, true);
    ASSERT_TRUE(watched);
    EXPECT_FALSE(watched->finished);
    // The damaged tile has to be rendered again: none of its rows count.
    EXPECT_EQ(shown,
              std::vector<std::string>{"50.0% rows 4/8 tiles 1/2 0 px/s ETA -- total T\n"});
}

TEST_F(WatchTest, GivesUpNamingTheTilesWhenNothingProgresses) {
    // A renderer killed at a quarter of tile 0 leaves its last report behind.
    report(0, 1);
    report(1, 4);
    WatchOptions options{scratch.file("tiles/manifest.json"), kQuick, false};
    options.stall_after = std::chrono::seconds(0);
    const auto watched = watch_progress(options, WatchDisplay{}, collector());
    ASSERT_TRUE(watched);
    EXPECT_FALSE(watched->finished);
    EXPECT_EQ(
        watched->why_not,
        "no progress for 0s; not done:\ntile 0 (x 0..5, y 0..4): stalled for 0 s at 25.0%");
}

TEST_F(WatchTest, RefusesWhatIsNotAManifestOrAProgressFile) {
    struct Case {
        const char* name;
        std::string content;
    };
    const Case kCases[] = {
        {"image.ppm", testing::ppm_header(2, 1) + "abcdef"},
        {"scene.cfg", "camera = { width = 4 height = 3 }\n"},
        {"other.json", "{\"schema\": \"something.else\", \"rows\": 3}"},
        {"list.json", "[1, 2]"},
    };
    for (const Case& c : kCases) {
        scratch.write(c.name, c.content);
        WatchOptions options{scratch.file(c.name), kQuick, false};
        const auto watched = watch_progress(options, WatchDisplay{}, collector());
        ASSERT_FALSE(watched) << c.name;
        EXPECT_EQ(watched.error(),
                  scratch.file(c.name) + " is neither a tiles manifest nor a progress file");
    }
    EXPECT_TRUE(shown.empty());
}

TEST_F(WatchTest, AFileThatNeverAppearsIsAnErrorAfterTheGrace) {
    WatchOptions options{scratch.file("tiles/not-yet.json"), kQuick, false};
    options.wait_for_file = std::chrono::milliseconds(200);
    const auto watched = watch_progress(options, WatchDisplay{}, collector());
    ASSERT_FALSE(watched);
    EXPECT_EQ(watched.error(),
              "no file " + scratch.file("tiles/not-yet.json") + " appeared within 1s");
}

// The line stays narrower than the terminal and keeps what matters most: the bar from 40
// columns, the time left from 30, the percentage always.
TEST_F(WatchTest, TheBarFitsTheTerminal) {
    report(0, 2);
    struct Case {
        std::uint64_t columns;
        bool bar;
        bool eta;
    };
    const Case kCases[] = {{200, true, true}, {80, true, true},  {60, true, true},
                           {40, true, true},  {30, false, true}, {12, false, false}};
    for (const Case& c : kCases) {
        shown.clear();
        WatchOptions options{scratch.file("tiles/manifest.json"), kQuick, true};
        ASSERT_TRUE(watch_progress(options, WatchDisplay{WatchOutput::kTerminal, c.columns},
                                   collector()));
        ASSERT_EQ(shown.size(), 1u);
        const std::size_t start = shown[0].rfind('\r') + 1;
        const std::string line = shown[0].substr(start, shown[0].find('\x1b') - start);
        EXPECT_LT(line.size(), c.columns) << line;
        EXPECT_NE(line.find("25.0%"), std::string::npos) << line;
        EXPECT_EQ(line.find("[#") != std::string::npos, c.bar) << line;
        EXPECT_EQ(line.find("ETA 1s") != std::string::npos, c.eta) << line;
    }
}

TEST_F(WatchTest, ABrokenManifestIsAnError) {
    scratch.write("tiles/manifest.json",
                  "{\"schema\": \"tavelorn.tiles-manifest.v2\", \"tiles\": []}");
    const auto watched = watch(WatchOutput::kLines);
    ASSERT_FALSE(watched);
    EXPECT_EQ(watched.error(),
              scratch.file("tiles/manifest.json") + ": missing member \"version\"");
    EXPECT_TRUE(shown.empty());
}

TEST_F(WatchTest, AFailureToShowEndsTheWatch) {
    WatchOptions options{scratch.file("tiles/manifest.json"), kQuick, false};
    options.stall_after = kTestStall;
    const auto watched = watch_progress(options, WatchDisplay{}, [](std::string_view) {
        return std::expected<void, std::string>(std::unexpected("pipe closed"));
    });
    ASSERT_FALSE(watched);
    EXPECT_EQ(watched.error(), "pipe closed");
}

}  // namespace
}  // namespace tavelorn
