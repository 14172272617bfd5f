// plan and re-plan of one directory: racing plans, re-plans killed half way, and tasks of
// an older plan that end after a re-plan.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tiles/tiles_e2e_harness.h"

namespace tavelorn::testing {
namespace {

class PlanEndToEndTest : public TilesEndToEndTest {
  protected:
    std::string plan_id() const {
        const std::string text = scratch.read(std::string(kTileDirectory) + "/manifest.json");
        std::smatch match;
        EXPECT_TRUE(std::regex_search(text, match, std::regex("\"plan_id\": \"([0-9a-f]+)\"")));
        return match[1].str();
    }

    // The tile files in kTileDirectory that are not of plan id.
    std::vector<std::string> tile_files_not_of(const std::string& id) const {
        std::vector<std::string> others;
        for (const auto& entry :
             std::filesystem::directory_iterator(scratch.file(kTileDirectory))) {
            const std::string name = entry.path().filename().string();
            if (name.find("tile-") != std::string::npos && name.find(id) == std::string::npos) {
                others.push_back(name);
            }
        }
        return others;
    }

    std::vector<std::string> overwrite_args() const {
        return {"plan",         "scene.cfg",    "--tiles",    "2x2",
                "--output-dir", kTileDirectory, "--overwrite"};
    }
};

TEST_F(PlanEndToEndTest, APlanWhileAnotherHoldsTheDirectoryFailsAndWritesNothing) {
    plan("2x2");
    const std::string first = plan_id();
    // flock(1) holds the directory's lock, as a plan being made there does, while it
    // runs the second plan.
    std::vector<std::string> args = {"-n", scratch.file(kTileDirectory), kTiles};
    for (const std::string& arg : overwrite_args()) args.push_back(arg);
    const ProcessResult held = run("/usr/bin/flock", args);
    EXPECT_EQ(held.exit_status, 2) << held.standard_output;
    EXPECT_NE(held.standard_error.find("another plan is being made in "), std::string::npos)
        << held.standard_error;
    EXPECT_EQ(plan_id(), first);
}

TEST_F(PlanEndToEndTest, OfTwoRacingOverwritesTheSurvivorIsOneThatSucceeded) {
    plan("2x2");
    const std::string plan_line =
        "\"$0\" plan scene.cfg --tiles 2x2 --output-dir \"it's tiles\" --overwrite";
    for (int race = 0; race < 20; ++race) {
        const ProcessResult raced =
            run("/bin/sh", {"-c",
                            "(" + plan_line + " > a.out 2> a.err; echo $? > a.rc) & (" +
                                plan_line + " > b.out 2> b.err; echo $? > b.rc) & wait",
                            kTiles});
        ASSERT_EQ(raced.exit_status, 0) << raced.standard_error;
        const std::string id = plan_id();
        int winners = 0;
        for (const std::string side : {"a", "b"}) {
            const std::string status = scratch.read(side + ".rc");
            if (status == "0\n") {
                ++winners;
                continue;
            }
            // The loser names why and printed no commands of a plan that is not there.
            EXPECT_EQ(status, "2\n") << scratch.read(side + ".err");
            EXPECT_EQ(scratch.read(side + ".out"), "");
            EXPECT_NE(scratch.read(side + ".err").find("at the same time"), std::string::npos)
                << scratch.read(side + ".err");
        }
        ASSERT_GE(winners, 1) << "race " << race;
        // The manifest left is the one whose commands a winner printed.
        const bool printed = scratch.read("a.out").find(id) != std::string::npos ||
                             scratch.read("b.out").find(id) != std::string::npos;
        EXPECT_TRUE(printed) << "race " << race;
        EXPECT_EQ(tile_files_not_of(id), std::vector<std::string>{}) << "race " << race;
    }
}

TEST_F(PlanEndToEndTest, AReplanKilledAfterAnyStepIsResumedByTheNextOne) {
    // The steps that TAVELORN_TILES_TEST_KILL_AFTER names.
    for (const std::string step : {"claim", "file-removed", "manifest-removed"}) {
        std::filesystem::remove_all(scratch.file(kTileDirectory));
        std::filesystem::remove(scratch.file("joblog"));
        render_tiles(plan("2x2"));
        RunSettings settings;
        settings.working_directory = scratch.file("");
        settings.environment["TAVELORN_TILES_TEST_KILL_AFTER"] = step;
        settings.timeout = std::chrono::seconds(60);
        const ProcessResult killed = run_binary(kTiles, overwrite_args(), settings);
        ASSERT_EQ(killed.signal, SIGKILL) << step << ": " << killed.standard_error;

        // status either reads a plan or finds none, never a directory it cannot judge.
        const ProcessResult status = tiles({"status", manifest()});
        if (scratch.exists(std::string(kTileDirectory) + "/manifest.json")) {
            EXPECT_NE(status.exit_status, 2) << step << ": " << status.standard_error;
        }
        const ProcessResult resumed = tiles(overwrite_args());
        ASSERT_EQ(resumed.exit_status, 0) << step << ": " << resumed.standard_error;
        EXPECT_EQ(tile_files_not_of(plan_id()), std::vector<std::string>{}) << step;
        std::vector<std::string> hidden;
        for (const auto& entry :
             std::filesystem::directory_iterator(scratch.file(kTileDirectory))) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".")) hidden.push_back(name);
        }
        EXPECT_EQ(hidden, std::vector<std::string>{}) << step;
    }
}

TEST_F(PlanEndToEndTest, ATaskOfAnOlderPlanRecordsNothingInTheNewPlan) {
    // A renderer that re-plans the directory while it "renders", as a user running
    // plan --overwrite while the old plan's tasks still run.
    // Double quotes: the directory's name holds a single one.
    const std::string replan = scratch.write(
        "replan.sh", "#!/bin/sh\nexec \"" + kTiles + "\" plan \"" + scratch.file("scene.cfg") +
                         "\" --tiles 1x1 --output-dir \"" + scratch.file(kTileDirectory) +
                         "\" --overwrite > /dev/null\n");
    std::filesystem::permissions(replan, std::filesystem::perms::owner_all);
    const ProcessResult planned = tiles({"plan", "scene.cfg", "--tiles", "2x1", "--output-dir",
                                         kTileDirectory, "--renderer", replan});
    ASSERT_EQ(planned.exit_status, 0) << planned.standard_error;
    const std::string old_id = plan_id();

    const ProcessResult task = tiles({"render", manifest(), "--tile", "0"});
    EXPECT_EQ(task.exit_status, 2);
    EXPECT_NE(task.standard_error.find("not plan " + old_id), std::string::npos)
        << task.standard_error;
    const std::string new_id = plan_id();
    EXPECT_NE(new_id, old_id);
    EXPECT_EQ(tile_files_not_of(new_id), std::vector<std::string>{});
}

}  // namespace
}  // namespace tavelorn::testing
