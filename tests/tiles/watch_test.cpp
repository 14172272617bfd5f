/*
 * Checks the watch loop by running watch_progress against a scratch directory and comparing the
 * exact text it passes to the show callback. Progress files are written there by hand, so no
 * renderer runs. Most tests that need the state to change do so from inside that callback, on the
 * watch's own thread, which fixes what the next look finds without timing. One test uses a second
 * thread instead.
 */
#include "tiles/watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "support/scratch_directory.h"
#include "tile_images.h"

namespace tavelorn {
namespace {

using testing::grid_manifest;
using testing::ScratchDirectory;

constexpr std::chrono::milliseconds kQuick{1};

// The percentage and ETA stay at zero whatever the counts, so an expected "50.0%" or "ETA 1s"
// shows that watch works out its own figures.
std::string progress_line(std::uint64_t completed, std::uint64_t total, std::uint64_t columns) {
    return "{\"schema\":\"tavelorn.task-progress.v1\",\"phase\":\"rendering\","
           "\"progress_percent\":0.000,\"completed_units\":" +
           std::to_string(completed) + ",\"total_units\":" + std::to_string(total) +
           ",\"unit\":\"rows\",\"pixels_completed\":" + std::to_string(completed * columns) +
           ",\"pixels_total\":" + std::to_string(total * columns) +
           ",\"throughput_units_per_second\":1000.000,\"eta_seconds\":0.000,"
           "\"elapsed_ms\":1,\"threads\":1}";
}

class WatchTest : public ::testing::Test {
  protected:
    // A 2x1 grid over 10x4: two tiles of 5x4.
    void SetUp() override {
        scratch.write("tiles/manifest.json", format_manifest(grid_manifest(10, 4, {2, 1})));
    }

    // Replaced in one step, so a watch running meanwhile never sees a partial file.
    void report(int tile, std::uint64_t completed) const {
        const std::string name = "tiles/tile-" + std::to_string(tile) + ".progress.json";
        // The 4 rows and 5 columns must match a tile of the SetUp grid: 10x4 split 2x1.
        scratch.write(name + ".new", progress_line(completed, 4, 5));
        std::filesystem::rename(scratch.file(name + ".new"), scratch.file(name));
    }

    // Runs watch, collecting what it shows; on_show runs after each show.
    std::expected<void, std::string> watch(WatchOutput output, bool once = false,
                                           std::function<void(int)> on_show = {}) {
        const WatchOptions options{scratch.file("tiles/manifest.json"), kQuick, once};
        return watch_progress(options, output, [&](std::string_view text) {
            shown.emplace_back(text);
            // The count passed on starts at 1 and includes the text just stored.
            if (on_show) on_show(static_cast<int>(shown.size()));
            return std::expected<void, std::string>();
        });
    }

    ScratchDirectory scratch;
    std::vector<std::string> shown;
};

TEST_F(WatchTest, EndsAtOnceWhenEveryTileIsComplete) {
    report(0, 4);
    report(1, 4);
    ASSERT_TRUE(watch(WatchOutput::kLines));
    EXPECT_EQ(shown, std::vector<std::string>{"100.0% rows 8/8 tiles 2/2 0 px/s ETA 0s\n"});
}

TEST_F(WatchTest, KeepsLookingUntilTheLastTileCompletes) {
    // Tile 1 is not there at first, then half done, then complete.
    report(0, 4);
    // Tile 0 gives 4 of 8 rows, then tile 1 adds 2 for 6 of 8, then 4 for 8 of 8. The tile count
    // stays at 1/2 until tile 1 has all its rows.
    const auto progress = [&](int shows) {
        if (shows == 1) report(1, 2);
        if (shows == 2) report(1, 4);
    };
    ASSERT_TRUE(watch(WatchOutput::kLines, false, progress));
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "50.0% rows 4/8 tiles 1/2 0 px/s ETA --\n",
                         "75.0% rows 6/8 tiles 1/2 1.00 kpx/s ETA 1s\n",
                         "100.0% rows 8/8 tiles 2/2 0 px/s ETA 0s\n",
                     }));
}

TEST_F(WatchTest, PlainLinesOnlyWhenSomethingChanged) {
    report(0, 1);
    report(1, 4);
    // Many looks at an unchanged state before the last tile completes.
    std::thread finisher([&] {
        // About fifty looks fit in this sleep, so a line printed per look would break the two-line
        // expectation below.
        std::this_thread::sleep_for(kQuick * 50);
        report(0, 4);
    });
    // The result is kept and asserted only after the join: a failed ASSERT returns from the test,
    // and destroying a thread that is still joinable terminates the program.
    const auto watched = watch(WatchOutput::kLines);
    finisher.join();
    ASSERT_TRUE(watched);
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "62.5% rows 5/8 tiles 1/2 1.00 kpx/s ETA 1s\n",
                         "100.0% rows 8/8 tiles 2/2 0 px/s ETA 0s\n",
                     }));
}

TEST_F(WatchTest, ATerminalGetsTheBarRedrawnInPlace) {
    report(0, 4);
    // Tile 1 completes only after the second show, so a terminal must be redrawn with nothing
    // changed or this watch would never end.
    const auto progress = [&](int shows) {
        if (shows == 2) report(1, 4);
    };
    ASSERT_TRUE(watch(WatchOutput::kTerminal, false, progress));
    ASSERT_EQ(shown.size(), 3u);
    // Half of the 30 cells are filled. The carriage return goes back over the old bar, the escape
    // sequence clears what is left of a longer one, and only the last draw ends in a newline.
    EXPECT_EQ(shown[0],
              "\r[###############...............]  50.0%  rows 4/8  tiles 1/2  0 px/s  ETA --"
              "\x1b[K");
    EXPECT_EQ(shown[1], shown[0]);
    EXPECT_EQ(shown[2],
              "\r[##############################]  100.0%  rows 8/8  tiles 2/2  0 px/s  ETA 0s"
              "\x1b[K\n");
}

TEST_F(WatchTest, OnceShowsTheCurrentStateAndStops) {
    ASSERT_TRUE(watch(WatchOutput::kTerminal, true));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0],
              "\r[..............................]  0.0%  rows 0/8  tiles 0/2  0 px/s  ETA --"
              "\x1b[K\n");
}

TEST_F(WatchTest, UnreadableProgressCountsAsNotStarted) {
    scratch.write("tiles/tile-0.progress.json", "{\"schema\":\"tavelorn.task-pro");
    // A directory in the file's place makes reading itself fail, whereas tile 0 has text that is
    // cut off mid-JSON.
    std::filesystem::create_directories(scratch.file("tiles/tile-1.progress.json"));
    ASSERT_TRUE(watch(WatchOutput::kLines, true));
    EXPECT_EQ(shown, std::vector<std::string>{"0.0% rows 0/8 tiles 0/2 0 px/s ETA --\n"});
}

TEST_F(WatchTest, ASingleRendersProgressFile) {
    const WatchOptions options{scratch.file("render.progress.json"), kQuick, false};
    const auto show = [&](std::string_view text) {
        shown.emplace_back(text);
        // Show 1 leads to 5 of 10 and show 2 to 10 of 10. Show 3 writes 15 of 10, which is not
        // read because the watch has ended.
        scratch.write("render.progress.json", progress_line(shown.size() * 5, 10, 2));
        return std::expected<void, std::string>();
    };
    ASSERT_TRUE(watch_progress(options, WatchOutput::kLines, show));
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "waiting for the first progress report\n",
                         "50.0% rows 5/10 1.00 kpx/s ETA 1s\n",
                         "100.0% rows 10/10 0 px/s ETA 0s\n",
                     }));
}

TEST_F(WatchTest, ABrokenManifestIsAnError) {
    scratch.write("tiles/manifest.json",
                  "{\"schema\": \"tavelorn.tiles-manifest.v1\", \"tiles\": []}");
    const auto watched = watch(WatchOutput::kLines);
    ASSERT_FALSE(watched);
    EXPECT_EQ(watched.error(),
              scratch.file("tiles/manifest.json") + ": missing member \"scene\"");
    EXPECT_TRUE(shown.empty());
}

TEST_F(WatchTest, AFailureToShowEndsTheWatch) {
    const WatchOptions options{scratch.file("tiles/manifest.json"), kQuick, false};
    // No tile has reported, so only the callback's error can end this watch, and it must come back
    // unchanged.
    const auto watched = watch_progress(options, WatchOutput::kLines, [](std::string_view) {
        return std::expected<void, std::string>(std::unexpected("pipe closed"));
    });
    ASSERT_FALSE(watched);
    EXPECT_EQ(watched.error(), "pipe closed");
}

}  // namespace
}  // namespace tavelorn
