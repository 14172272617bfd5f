// watch on a plan judged as status judges it, and ending as soon as nothing can finish.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tiles/tiles_e2e_harness.h"

namespace tavelorn::testing {
namespace {

using WatchEndToEndTest = TilesEndToEndTest;

TEST_F(WatchEndToEndTest, AManifestWithAGapIsRefusedByWatchAsByStatus) {
    render_tiles(plan("2x2"));
    // A manifest without a grid lists its tiles; widening the image leaves a strip that no
    // tile covers.
    const std::string path = std::string(kTileDirectory) + "/manifest.json";
    auto document = nlohmann::json::parse(scratch.read(path));
    document.erase("grid");
    document["width"] = document["width"].get<int>() + 5;
    scratch.write(path, document.dump(2));

    const ProcessResult status = tiles({"status", manifest()});
    EXPECT_EQ(status.exit_status, 2);
    EXPECT_NE(status.standard_error.find("no tile covers x 41..46"), std::string::npos)
        << status.standard_error;
    for (const std::string mode : {"--once", "--stitched"}) {
        const ProcessResult watched = tiles({"watch", mode, manifest()});
        EXPECT_EQ(watched.exit_status, status.exit_status) << mode;
        EXPECT_EQ(watched.standard_error, status.standard_error) << mode;
    }
}

TEST_F(WatchEndToEndTest, StitchedEndsAtOnceWhenEveryTileLeftFailed) {
    const ProcessResult planned = tiles({"plan", "scene.cfg", "--tiles", "2x1", "--output-dir",
                                         kTileDirectory, "--renderer", "/bin/false"});
    ASSERT_EQ(planned.exit_status, 0) << planned.standard_error;

    // The tiles fail while the watch runs. The default stall time is ten minutes, far
    // beyond the harness's time limit.
    const ProcessResult watched =
        run("/bin/sh", {"-c",
                        "\"$0\" watch --stitched \"$1\" & watch=$!; sleep 1; "
                        "\"$0\" render \"$1\" --task 0 --tasks 1; wait $watch",
                        kTiles, manifest()});
    EXPECT_EQ(watched.exit_status, 1) << watched.standard_error;
    EXPECT_NE(watched.standard_error.find("nothing is rendering and every tile left failed"),
              std::string::npos)
        << watched.standard_error;
}

TEST_F(WatchEndToEndTest, StitchedWaitsForTilesThatFailedBeforeItBegan) {
    // Failed tiles re-submitted just before the watch may still wait in a queue: they are
    // waited for like tiles not started, until the stall time.
    const ProcessResult planned = tiles({"plan", "scene.cfg", "--tiles", "2x1", "--output-dir",
                                         kTileDirectory, "--renderer", "/bin/false"});
    ASSERT_EQ(planned.exit_status, 0) << planned.standard_error;
    const ProcessResult failed = tiles({"render", manifest(), "--task", "0", "--tasks", "1"});
    ASSERT_EQ(failed.exit_status, 2) << failed.standard_error;

    const ProcessResult watched =
        tiles({"watch", "--stitched", "--stall-after", "2", manifest()});
    EXPECT_EQ(watched.exit_status, 1) << watched.standard_error;
    EXPECT_NE(watched.standard_error.find("no progress for 2s"), std::string::npos)
        << watched.standard_error;
}

}  // namespace
}  // namespace tavelorn::testing
