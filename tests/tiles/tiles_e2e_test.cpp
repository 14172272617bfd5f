// tavelorn-tiles with the real renderer and GNU parallel, as the README recipes use them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tiles/tiles_e2e_harness.h"

namespace tavelorn::testing {
namespace {

TEST_F(TilesEndToEndTest, StitchedTilesEqualOneFullRender) {
    struct Case {
        const char* name;
        const char* grid;
        bool shuffled;
        bool varied_threads;
        const char* parallel;
    };
    const Case kCases[] = {
        {"3x2 in order", "3x2", false, false, "parallel --jobs 3"},
        {"3x2 in random order, different thread counts", "3x2", true, true,
         "parallel --jobs 2"},
        {"more tile rows than pixel rows", "2x40", true, false, "parallel --jobs 3"},
        {"through --sshlogin to this machine", "4x3", false, false, "parallel --sshlogin 3/:"},
    };
    const std::string reference = full_render();
    // Not a flat colour, so misplaced rows or columns would show.
    ASSERT_GT(reference.size(), 41u * 31 * 3);
    ASSERT_NE(reference.substr(20, 41 * 3), reference.substr(reference.size() - 41 * 3));

    std::mt19937 random(8);
    for (const Case& c : kCases) {
        std::vector<std::string> commands = plan(c.grid);
        if (c.shuffled) std::ranges::shuffle(commands, random);
        if (c.varied_threads) {
            for (std::size_t i = 0; i < commands.size(); ++i) {
                commands[i] = "TAVELORN_RAYTRACER_THREADS=" + std::to_string(1 + i % 4) + " " +
                              commands[i];
            }
        }
        ASSERT_NO_FATAL_FAILURE(render_tiles(commands, c.parallel));
        const ProcessResult stitched = tiles({"stitch", manifest(), "-o", "stitched.ppm"});
        ASSERT_EQ(stitched.exit_status, 0) << c.name << ": " << stitched.standard_error;
        EXPECT_EQ(stitched.standard_error, "") << c.name;
        EXPECT_EQ(stitched.standard_output, "wrote stitched.ppm: 41x31 PPM image from " +
                                                std::to_string(commands.size()) + " tiles\n")
            << c.name;
        EXPECT_TRUE(scratch.read("stitched.ppm") == reference) << c.name;
        std::filesystem::remove_all(scratch.file(kTileDirectory));
        std::filesystem::remove(scratch.file("joblog"));
    }
}

TEST_F(TilesEndToEndTest, PlanPrintsOneRendererCommandPerTile) {
    const std::vector<std::string> commands = plan("3x2");
    ASSERT_EQ(commands.size(), 6u);
    // The renderer installed beside tavelorn-tiles, and absolute, quoted paths.
    const std::string quoted_image =
        std::regex_replace(tile_file(4, ".ppm"), std::regex("'"), "'\\''");
    const std::string quoted_progress =
        std::regex_replace(tile_file(4, ".progress.json"), std::regex("'"), "'\\''");
    EXPECT_EQ(commands[4], kRenderer + " " + scratch.file("scene.cfg") +
                               " --x-start 13 --x-end 27 --y-start 15 --y-end 31 -o '" +
                               quoted_image + "' --progress-file '" + quoted_progress + "'");
    // commands prints the same lines again, and records the version it was planned with.
    const ProcessResult again = tiles({"commands", manifest()});
    EXPECT_EQ(again.exit_status, 0) << again.standard_error;
    EXPECT_EQ(lines_of(again.standard_output), commands);
    const ProcessResult version = tiles({"--version"});
    EXPECT_EQ(version.standard_output, "tavelorn-tiles 0.6.1\n");
    EXPECT_NE(scratch.read(std::string(kTileDirectory) + "/manifest.json")
                  .find("\"version\": \"0.6.1\""),
              std::string::npos);
    std::filesystem::remove_all(scratch.file(kTileDirectory));

    const ProcessResult printed = tiles({"plan", "scene.cfg", "--tiles", "3x2", "--output-dir",
                                         kTileDirectory, "--format", "manifest"});
    ASSERT_EQ(printed.exit_status, 0) << printed.standard_error;
    EXPECT_EQ(printed.standard_output,
              scratch.read(std::string(kTileDirectory) + "/manifest.json"));
}

TEST_F(TilesEndToEndTest, StitchNamesAMissingTile) {
    ASSERT_NO_FATAL_FAILURE(render_tiles(plan("3x2")));
    std::filesystem::remove(tile_file(4, ".ppm"));
    const ProcessResult stitched = tiles({"stitch", manifest(), "-o", "stitched.ppm"});
    EXPECT_EQ(stitched.exit_status, 2);
    EXPECT_EQ(stitched.standard_output, "");
    EXPECT_EQ(stitched.standard_error,
              "tavelorn-tiles: tile 4 (x 13..27, y 15..31): missing file " +
                  tile_file(4, ".ppm") + ": No such file or directory (os error 2)\n");
    EXPECT_FALSE(scratch.exists("stitched.ppm"));
}

TEST_F(TilesEndToEndTest, ATileIsDoneOnlyWithItsWholeImage) {
    const std::vector<std::string> commands = plan("3x2");
    // The renderer reports all rows of tile 4, then cannot write its image.
    std::filesystem::create_directory(tile_file(4, ".ppm"));
    EXPECT_EQ(run_parallel(commands), 1);

    ProcessResult status = tiles({"status", manifest()});
    EXPECT_EQ(status.exit_status, 1) << status.standard_error;
    EXPECT_EQ(status.standard_output,
              "tile 4 (x 13..27, y 15..31): image unusable\ntiles done 5/6; not stitched\n");
    const ProcessResult watched = tiles({"watch", manifest(), "--once"});
    EXPECT_EQ(watched.exit_status, 1);
    EXPECT_NE(watched.standard_output.find("tiles 5/6"), std::string::npos);
    EXPECT_EQ(tiles({"stitch", manifest(), "-o", "stitched.ppm"}).exit_status, 2);
    EXPECT_FALSE(scratch.exists("stitched.ppm"));

    // Found, and rendered again with only the failed tile re-run.
    const ProcessResult pending = tiles({"status", manifest(), "--pending"});
    EXPECT_EQ(pending.exit_status, 1);
    EXPECT_EQ(pending.standard_output, "4\n");
    const ProcessResult pending_commands = tiles({"commands", manifest(), "--pending"});
    EXPECT_EQ(pending_commands.exit_status, 0) << pending_commands.standard_error;
    EXPECT_EQ(pending_commands.standard_output, commands[4] + "\n");
    std::filesystem::remove(tile_file(4, ".ppm"));
    const auto before = std::filesystem::last_write_time(tile_file(0, ".ppm"));
    ASSERT_EQ(run_parallel(commands), 0);
    EXPECT_EQ(std::filesystem::last_write_time(tile_file(0, ".ppm")), before);
    status = tiles({"status", manifest(), "--json"});
    EXPECT_EQ(status.exit_status, 0) << status.standard_error;
    EXPECT_NE(status.standard_output.find("\"tiles_done\":6,\"all_done\":true,\"pending\":[]"),
              std::string::npos)
        << status.standard_output;
    const ProcessResult stitched = tiles({"stitch", manifest(), "-o", "stitched.ppm"});
    ASSERT_EQ(stitched.exit_status, 0) << stitched.standard_error;
    EXPECT_TRUE(scratch.read("stitched.ppm") == full_render());

    // An image cut short or removed after the tile finished makes it not done again.
    struct Case {
        int tile;
        const char* state;
    };
    const Case kCases[] = {{2, "image truncated"}, {1, "image missing"}};
    std::filesystem::resize_file(tile_file(2, ".ppm"), 100);
    std::filesystem::remove(tile_file(1, ".ppm"));
    status = tiles({"status", manifest()});
    EXPECT_EQ(status.exit_status, 1);
    for (const Case& c : kCases) {
        EXPECT_NE(status.standard_output.find("tile " + std::to_string(c.tile) + " (x "),
                  std::string::npos);
        EXPECT_NE(status.standard_output.find(c.state), std::string::npos) << c.state;
    }
    EXPECT_EQ(tiles({"status", manifest(), "--pending"}).standard_output, "1-2\n");
}

TEST_F(TilesEndToEndTest, AnOldRenderIsNeverStitchedAsTheNewOne) {
    ASSERT_NO_FATAL_FAILURE(render_tiles(plan("3x2")));
    const std::string old_manifest =
        scratch.read(std::string(kTileDirectory) + "/manifest.json");
    // Another scene of the same size, planned into the same directory.
    scratch.write("other.cfg", std::string(kScene) + "sphere = { x = 4 radius = 0.5 }\n");
    ProcessResult planned =
        tiles({"plan", "other.cfg", "--tiles", "3x2", "--output-dir", kTileDirectory});
    EXPECT_EQ(planned.exit_status, 2);
    EXPECT_EQ(
        planned.standard_error,
        "tavelorn-tiles: " + scratch.file(kTileDirectory) +
            " already holds a manifest and 12 tile files of another plan; plan into a new "
            "directory, or add --overwrite to remove that plan's files first\n");
    EXPECT_EQ(scratch.read(std::string(kTileDirectory) + "/manifest.json"), old_manifest);

    const std::vector<std::string> commands = plan("3x2", "other.cfg", true);
    std::vector<std::string> left;
    for (const auto& entry :
         std::filesystem::directory_iterator(scratch.file(kTileDirectory))) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"manifest.json"});
    EXPECT_EQ(tiles({"watch", manifest(), "--once"}).exit_status, 1);
    EXPECT_EQ(tiles({"stitch", manifest(), "-o", "stitched.ppm"}).exit_status, 2);

    // A new plan starts a new job log: parallel's log knows jobs only by their number.
    std::filesystem::remove(scratch.file("joblog"));
    ASSERT_NO_FATAL_FAILURE(render_tiles(commands));
    const ProcessResult full = run(kRenderer, {"other.cfg", "-o", "other.ppm"});
    ASSERT_EQ(full.exit_status, 0);
    ASSERT_EQ(tiles({"stitch", manifest(), "-o", "stitched.ppm"}).exit_status, 0);
    EXPECT_TRUE(scratch.read("stitched.ppm") == scratch.read("other.ppm"));

    // A scene edited after the plan makes its tiles worthless.
    scratch.write("other.cfg", std::string(kScene));
    const std::vector<std::string> kCommands[] = {{"stitch", manifest(), "-o", "again.ppm"},
                                                  {"status", manifest()},
                                                  {"commands", manifest()}};
    for (const std::vector<std::string>& command : kCommands) {
        const ProcessResult checked = tiles(command);
        EXPECT_EQ(checked.exit_status, 2) << command[0];
        EXPECT_EQ(checked.standard_error,
                  "tavelorn-tiles: the scene " + scratch.file("other.cfg") +
                      " changed since the plan was made; plan again with --overwrite and "
                      "render the tiles again\n")
            << command[0];
    }
    EXPECT_FALSE(scratch.exists("again.ppm"));
}

TEST_F(TilesEndToEndTest, StitchNeverWritesOverItsInputs) {
    ASSERT_NO_FATAL_FAILURE(render_tiles(plan("3x2")));
    std::filesystem::create_hard_link(tile_file(3, ".ppm"), scratch.file("linked.ppm"));
    const std::string directory = std::string(kTileDirectory) + "/";
    struct Case {
        std::string output;
        std::string what;
    };
    const Case kCases[] = {
        {scratch.file(directory + "manifest.json"), "the plan's manifest"},
        {scratch.file(directory + "./manifest.json"), "the plan's manifest"},
        {tile_file(3, ".ppm"), "tile 3 (x 0..13, y 15..31)'s image"},
        {tile_file(3, ".progress.json"), "tile 3 (x 0..13, y 15..31)'s progress file"},
        {scratch.file("linked.ppm"), "tile 3 (x 0..13, y 15..31)'s image"},
    };
    const std::string image = scratch.read("linked.ppm");
    const std::string plan_text = scratch.read(directory + "manifest.json");
    for (const Case& c : kCases) {
        const ProcessResult stitched = tiles({"stitch", manifest(), "-o", c.output});
        EXPECT_EQ(stitched.exit_status, 2) << c.output;
        EXPECT_EQ(stitched.standard_error,
                  "tavelorn-tiles: refusing to write the stitched image to " + c.output +
                      ": it is " + c.what + "\n");
    }
    EXPECT_TRUE(scratch.read("linked.ppm") == image);
    EXPECT_EQ(scratch.read(directory + "manifest.json"), plan_text);
    // A tile with another name is never done; without it, the plan is whole.
    std::filesystem::remove(scratch.file("linked.ppm"));
    EXPECT_EQ(tiles({"status", manifest()}).exit_status, 0);
}

TEST_F(TilesEndToEndTest, StitchWritesPngWhenAskedTo) {
    ASSERT_NO_FATAL_FAILURE(render_tiles(plan("3x2")));
    const ProcessResult stitched = tiles({"stitch", manifest(), "-o", "stitched.png"});
    ASSERT_EQ(stitched.exit_status, 0) << stitched.standard_error;
    const std::string png = scratch.read("stitched.png");
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // IHDR: 41 x 31, 8 bits, colour type 2 (RGB).
    EXPECT_EQ(png.substr(16, 10), std::string("\0\0\0\x29\0\0\0\x1f\x08\x02", 10));
}

TEST_F(TilesEndToEndTest, AnInterruptedStitchLeavesNothingBehind) {
    // Large enough that compressing it takes a good second, and cheap to set up: the
    // tiles are sparse files of black pixels with their renderer reports.
    scratch.write("big.cfg", "camera = { width = 6000 height = 6000 }\n");
    ASSERT_EQ(tiles({"plan", "big.cfg", "--tiles", "1x2", "--output-dir", "big"}).exit_status,
              0);
    const std::string manifest_text = scratch.read("big/manifest.json");
    std::smatch match;
    ASSERT_TRUE(
        std::regex_search(manifest_text, match, std::regex("\"plan_id\": \"([0-9a-f]+)\"")));
    for (int tile = 0; tile < 2; ++tile) {
        const std::string name = "big/tile-" + std::to_string(tile) + "." + match[1].str();
        const std::string header = "P6\n6000 3000\n255\n";
        scratch.write(name + ".ppm", header);
        std::filesystem::resize_file(scratch.file(name + ".ppm"),
                                     header.size() + 6000 * 3000 * 3);
        scratch.write(name + ".progress.json",
                      "{\"schema\":\"tavelorn.task-progress.v1\",\"completed_units\":3000,"
                      "\"total_units\":3000,\"pixels_completed\":18000000,"
                      "\"pixels_total\":18000000,\"throughput_units_per_second\":0}");
    }
    struct Case {
        const char* signal;
        const char* status;  // as the shell reports a process ended by the signal
    };
    const Case kCases[] = {{"TERM", "143"}, {"HUP", "129"}};
    for (const Case& c : kCases) {
        // Stops stitch once its temporary file exists (at most 5 s later).
        const std::string script =
            std::string("\"$0\" stitch big/manifest.json -o out/full.png & pid=$!; ") +
            "for i in $(seq 250); do ls -A out 2>/dev/null | grep -q tmp && break; sleep 0.02; "
            "done; kill -" +
            c.signal + " $pid; wait $pid; echo $?; ls -A out";
        const ProcessResult stopped = run("/bin/sh", {"-c", script, kTiles});
        EXPECT_EQ(stopped.standard_output, std::string(c.status) + "\n") << c.signal;
    }
}

// The plain line's trailing time, which depends on the machine, as T.
std::string without_time(const std::string& text) {
    return std::regex_replace(text, std::regex("(elapsed|total) [0-9hms]+\n"), "$1 T\n");
}

TEST_F(TilesEndToEndTest, WatchFollowsTilesUntilDone) {
    const std::vector<std::string> commands = plan("3x2");
    // Before any tile has run, --once shows the empty state and says not done.
    ProcessResult watched = tiles({"watch", manifest(), "--once"});
    EXPECT_EQ(watched.exit_status, 1) << watched.standard_error;
    EXPECT_EQ(without_time(watched.standard_output),
              "0.0% rows 0/93 tiles 0/6 0 px/s ETA -- total T\n");

    // Rows are counted per tile: three columns of tiles over 31 image rows.
    ASSERT_NO_FATAL_FAILURE(render_tiles(commands));
    watched = tiles({"watch", manifest(), "--interval", "0.05"});
    EXPECT_EQ(watched.exit_status, 0) << watched.standard_error;
    EXPECT_EQ(without_time(watched.standard_output), "100.0% rows 93/93 tiles 6/6 total T\n");
    EXPECT_EQ(watched.standard_error, "");
    EXPECT_EQ(tiles({"watch", manifest(), "--once"}).exit_status, 0);
}

// watch in a pseudo-terminal (script(1)) of each width: one line redrawn in place, never
// as wide as the terminal, the least important fields left out whole.
TEST_F(TilesEndToEndTest, WatchFitsThePseudoTerminalItRunsIn) {
    plan("3x2");
    struct Case {
        int columns;
        const char* line;
    };
    const Case kCases[] = {
        {200,
         "[..............................]    0.0%  rows  0/93  tiles 0/6      0 px/s  ETA --  "
         "    "},
        {60, "[............]    0.0%  tiles 0/6      0 px/s  ETA --      "},
        {40, "[...............]    0.0%  ETA --      "},
        {30, "  0.0%  ETA --      "},
    };
    // The paths go through the environment: the tile directory's name holds a quote.
    RunSettings settings;
    settings.working_directory = scratch.path().string();
    settings.environment["WATCH_PROGRAM"] = kTiles;
    settings.environment["WATCH_MANIFEST"] = manifest();
    for (const Case& c : kCases) {
        const std::string command =
            "stty cols " + std::to_string(c.columns) +
            " rows 24; \"$WATCH_PROGRAM\" watch \"$WATCH_MANIFEST\" --once";
        const ProcessResult shown = run_binary(
            "/usr/bin/timeout",
            {"--kill-after=5", kTimeLimit, "/usr/bin/script", "-qec", command, "/dev/null"},
            settings);
        EXPECT_EQ(shown.exit_status, 1) << c.columns << shown.standard_error;
        // The first frame starts on a fresh line (spaces that wrap only after other text,
        // then a carriage return); the terminal turns the line feed into a carriage return
        // and a line feed.
        EXPECT_EQ(shown.standard_output,
                  std::string(c.columns - 1, ' ') + "\r" + c.line + "\x1b[K\r\n")
            << c.columns;
    }
}

TEST_F(TilesEndToEndTest, WatchGivesUpOnAStalledTile) {
    ASSERT_NO_FATAL_FAILURE(render_tiles(plan("3x2")));
    // A renderer killed half way leaves its last report behind, and no image.
    const std::string progress =
        scratch.read(tile_file(0, ".progress.json").substr(scratch.path().string().size() + 1));
    const std::string stuck = std::regex_replace(
        progress, std::regex("\"completed_units\":15,"), "\"completed_units\":7,");
    ASSERT_NE(stuck, progress);
    std::filesystem::remove(tile_file(0, ".ppm"));
    std::filesystem::remove(tile_file(0, ".progress.json"));
    scratch.write(tile_file(0, ".progress.json").substr(scratch.path().string().size() + 1),
                  stuck);
    const ProcessResult watched =
        tiles({"watch", manifest(), "--interval", "0.1", "--stall-after", "1"});
    EXPECT_EQ(watched.exit_status, 1);
    EXPECT_EQ(
        watched.standard_error.rfind("tavelorn-tiles: no progress for 1s; not done:\n"
                                     "tavelorn-tiles: tile 0 (x 0..13, y 0..15): stalled for ",
                                     0),
        0u)
        << watched.standard_error;
}

TEST_F(TilesEndToEndTest, WatchRefusesWhatItCannotFollow) {
    scratch.write("image.ppm", "P6\n1 1\n255\nabc");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case kCases[] = {
        {{"watch", "image.ppm"}, "image.ppm is neither a tiles manifest nor a progress file"},
        {{"watch", "scene.cfg"}, "scene.cfg is neither a tiles manifest nor a progress file"},
        {{"watch", "missing.json", "--wait-for-file", "0.3"},
         "no file missing.json appeared within 1s"},
    };
    for (const Case& c : kCases) {
        const ProcessResult watched = tiles(c.args);
        EXPECT_EQ(watched.exit_status, 2) << c.args[1];
        EXPECT_EQ(watched.standard_error, "tavelorn-tiles: " + c.error + "\n");
        EXPECT_EQ(watched.standard_output, "");
    }
}

TEST_F(TilesEndToEndTest, WatchFollowsASingleRender) {
    const ProcessResult rendered =
        run(kRenderer, {"scene.cfg", "-o", "full.ppm", "--progress-file", "full.json"});
    ASSERT_EQ(rendered.exit_status, 0) << rendered.standard_error;
    const ProcessResult watched = tiles({"watch", "full.json"});
    EXPECT_EQ(watched.exit_status, 0) << watched.standard_error;
    EXPECT_EQ(without_time(watched.standard_output), "100.0% rows 31/31 total T\n");
}

// A render of the scene's 41-pixel rows, `done` of `total` rows after one second.
std::string progress_after_a_second(std::uint64_t done, std::uint64_t total) {
    return "{\"schema\":\"tavelorn.task-progress.v1\",\"phase\":\"rendering\","
           "\"progress_percent\":0.000,\"completed_units\":" +
           std::to_string(done) + ",\"total_units\":" + std::to_string(total) +
           ",\"unit\":\"rows\",\"pixels_completed\":" + std::to_string(done * 41) +
           ",\"pixels_total\":" + std::to_string(total * 41) +
           ",\"throughput_units_per_second\":" + std::to_string(done * 41) +
           ".000,\"eta_seconds\":0.000,\"elapsed_ms\":1000,\"threads\":1}";
}

TEST_F(TilesEndToEndTest, WatchWithTheSceneWeighsTheRowsLeft) {
    scratch.write("render.json", progress_after_a_second(10, 31));
    ProcessResult watched = tiles({"watch", "render.json", "--once", "--scene", "scene.cfg"});
    EXPECT_EQ(watched.exit_status, 1) << watched.standard_error;
    EXPECT_TRUE(std::regex_match(
        watched.standard_output,
        std::regex("32\\.2% rows 10/31 410 px/s ETA [0-9]+s total [0-9hms]+\n")))
        << watched.standard_output;
    EXPECT_EQ(watched.standard_error, "");

    // A render of another height is not this frame: the pixel rate alone, 2132 pixels at
    // 410 a second.
    scratch.write("render.json", progress_after_a_second(10, 62));
    watched = tiles({"watch", "render.json", "--once", "--scene", "scene.cfg"});
    EXPECT_EQ(without_time(watched.standard_output),
              "16.1% rows 10/62 410 px/s ETA 6s total T\n");

    watched = tiles({"watch", "render.json", "--once", "--scene", "missing.cfg"});
    EXPECT_EQ(watched.exit_status, 2);
    EXPECT_EQ(
        watched.standard_error.rfind("tavelorn-tiles: cannot read the scene missing.cfg: ", 0),
        0u)
        << watched.standard_error;
}

TEST_F(TilesEndToEndTest, TheSlurmScriptRendersItsArrayTask) {
    plan("3x2");
    RunSettings settings;
    settings.working_directory = scratch.path().string();
    // Started outside an array, it says how to submit it.
    ProcessResult ran = run_binary("/bin/bash", {kSbatchScript, manifest()}, settings);
    EXPECT_EQ(ran.exit_status, 2);
    EXPECT_EQ(ran.standard_error.rfind("usage: sbatch --array=0-N -c CPUS", 0), 0u)
        << ran.standard_error;
    // The wrapper counts tasks from 0: an array from 1 is refused.
    const std::string path =
        std::filesystem::path(kTiles).parent_path().string() + ":" + std::getenv("PATH");
    settings.environment = {{"SLURM_ARRAY_TASK_ID", "2"},
                            {"SLURM_ARRAY_TASK_MIN", "1"},
                            {"SLURM_ARRAY_TASK_MAX", "4"},
                            {"SLURM_CPUS_PER_TASK", "2"},
                            {"PATH", path}};
    ran = run_binary("/bin/bash", {kSbatchScript, manifest()}, settings);
    EXPECT_EQ(ran.exit_status, 2);
    EXPECT_EQ(ran.standard_error.rfind("usage: sbatch --array=0-N -c CPUS", 0), 0u)
        << ran.standard_error;
    // As task 1 of the array 0-3 it renders every fourth tile from the second, finding
    // tavelorn-tiles on the PATH.
    settings.environment["SLURM_ARRAY_TASK_ID"] = "1";
    settings.environment["SLURM_ARRAY_TASK_MIN"] = "0";
    settings.environment["SLURM_ARRAY_TASK_MAX"] = "3";
    ran = run_binary("/usr/bin/timeout", {kTimeLimit, "/bin/bash", kSbatchScript, manifest()},
                     settings);
    EXPECT_EQ(ran.exit_status, 0) << ran.standard_error;
    EXPECT_EQ(tiles({"status", manifest(), "--pending"}).standard_output, "0,2-4\n");
    // With a tile list it renders its share of the listed tiles only: task 1 of 4 of
    // "0,2-4" is tile 2.
    scratch.write("list.txt", "0,2-4\n");
    ran = run_binary(
        "/usr/bin/timeout",
        {kTimeLimit, "/bin/bash", kSbatchScript, manifest(), scratch.file("list.txt")},
        settings);
    EXPECT_EQ(ran.exit_status, 0) << ran.standard_error;
    EXPECT_EQ(tiles({"status", manifest(), "--pending"}).standard_output, "0,3-4\n");
    // Each task asks for the CPUs given at submission, never a fixed count.
    EXPECT_EQ(scratch.read(kSbatchScript).find("--cpus-per-task"), std::string::npos);
}

TEST_F(TilesEndToEndTest, HelpAndUsageErrors) {
    const ProcessResult help = tiles({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.standard_output.rfind("usage:\n", 0), 0u);
    EXPECT_NE(help.standard_output.find("examples:\n"), std::string::npos);
    EXPECT_EQ(help.standard_error, "");

    const ProcessResult nothing = tiles({});
    EXPECT_EQ(nothing.exit_status, 2);
    EXPECT_EQ(nothing.standard_output, "");
    EXPECT_EQ(nothing.standard_error,
              "tavelorn-tiles: missing command\nRun 'tavelorn-tiles --help' for usage.\n");

    // Help on a mistyped command is a usage error with a suggestion, not the whole help.
    const ProcessResult typo = tiles({"help", "stauts"});
    EXPECT_EQ(typo.exit_status, 2);
    EXPECT_EQ(typo.standard_output, "");
    EXPECT_EQ(typo.standard_error.rfind(
                  "tavelorn-tiles: unknown command 'stauts': did you mean 'status'?", 0),
              0u)
        << typo.standard_error;
}

TEST_F(TilesEndToEndTest, PlanFailsOnAnUnreadableSceneWithoutCreatingAnything) {
    const ProcessResult planned =
        tiles({"plan", "missing.cfg", "--tiles", "2x2", "--output-dir", "out"});
    EXPECT_EQ(planned.exit_status, 2);
    EXPECT_EQ(planned.standard_output, "");
    EXPECT_EQ(planned.standard_error,
              "tavelorn-tiles: cannot read the scene missing.cfg: No such file or directory "
              "(os error 2)\n");
    EXPECT_FALSE(scratch.exists("out"));
}

// An engine's array variable names the wrapper's tile, or its task of --tasks, counted
// from the engine's first task.
TEST_F(TilesEndToEndTest, TheTaskWrapperTakesItsIndexFromTheEnvironment) {
    plan("3x2");
    RunSettings settings;
    settings.working_directory = scratch.path().string();
    for (const char* name :
         {"SLURM_ARRAY_TASK_ID", "JOB_COMPLETION_INDEX", "SGE_TASK_ID", "PBS_ARRAY_INDEX",
          "PBS_ARRAYID", "AWS_BATCH_JOB_ARRAY_INDEX", "BATCH_TASK_INDEX"}) {
        settings.environment[name] = std::nullopt;
    }
    const auto render = [&](std::map<std::string, std::string> variables,
                            std::vector<std::string> options) {
        RunSettings with = settings;
        for (const auto& [name, value] : variables) with.environment[name] = value;
        std::vector<std::string> args = {"--kill-after=5", kTimeLimit, kTiles,
                                         "render",         manifest(), "--task-index-from-env"};
        args.insert(args.end(), options.begin(), options.end());
        return run_binary("/usr/bin/timeout", args, with);
    };
    const auto pending = [&] {
        return tiles({"status", manifest(), "--pending"}).standard_output;
    };

    ProcessResult ran = render({{"SGE_TASK_ID", "3"}}, {});
    EXPECT_EQ(ran.exit_status, 0) << ran.standard_error;
    EXPECT_EQ(pending(), "0-1,3-5\n");  // Grid Engine's task 3 is tile 2
    // Kubernetes' variable comes before Grid Engine's.
    ran = render({{"SGE_TASK_ID", "1"}, {"JOB_COMPLETION_INDEX", "5"}}, {});
    EXPECT_EQ(ran.exit_status, 0) << ran.standard_error;
    EXPECT_EQ(pending(), "0-1,3-4\n");
    // Task 1 of 3 renders tiles 1 and 4.
    ran = render({{"SLURM_ARRAY_TASK_ID", "1"}}, {"--tasks", "3"});
    EXPECT_EQ(ran.exit_status, 0) << ran.standard_error;
    EXPECT_EQ(pending(), "0,3\n");

    ran = render({{"SGE_TASK_ID", "7"}}, {});
    EXPECT_EQ(ran.exit_status, 2);
    EXPECT_EQ(ran.standard_error,
              "tavelorn-tiles: SGE_TASK_ID='7' (Grid Engine (qsub -t 1-N), counting from 1) is "
              "tile 6, but " +
                  manifest() + " has tiles 0 to 5\n");
    ran = render({}, {});
    EXPECT_EQ(ran.exit_status, 2);
    EXPECT_EQ(ran.standard_error.rfind("tavelorn-tiles: --task-index-from-env: none of "
                                       "SLURM_ARRAY_TASK_ID, ",
                                       0),
              0u)
        << ran.standard_error;
    EXPECT_EQ(pending(), "0,3\n");  // nothing rendered by a refused task
}

// The task wrapper renders its tiles and records how each run ended; status reads that.
TEST_F(TilesEndToEndTest, TheTaskWrapperRecordsHowEachTileEnded) {
    plan("3x2");
    // Tile 4 cannot be written: a directory is in the way of its image.
    std::filesystem::create_directory(tile_file(4, ".ppm"));
    ProcessResult ran = tiles({"render", manifest(), "--task", "0", "--tasks", "2"});
    EXPECT_EQ(ran.exit_status, 2);
    EXPECT_NE(ran.standard_error.find("tavelorn-tiles: tile 4 (x 13..27, y 15..31): failed: "
                                      "Is a directory (os error 21)\n"),
              std::string::npos)
        << ran.standard_error;
    ProcessResult status = tiles({"status", manifest()});
    EXPECT_EQ(status.exit_status, 1);
    EXPECT_EQ(status.standard_output,
              "tile 1 (x 13..27, y 0..15): not started\n"
              "tile 3 (x 0..13, y 15..31): not started\n"
              "tile 4 (x 13..27, y 15..31): failed: Is a directory (os error 21)\n"
              "tile 5 (x 27..41, y 15..31): not started\n"
              "tiles done 2/6; not stitched\n");
    const std::string record =
        scratch.read(tile_file(4, ".run.json").substr(scratch.path().string().size() + 1));
    for (const char* part : {"\"exit_status\":2", "\"signal\":null", "\"host\":\"",
                             "\"last_line\":\"tavelorn_raytracer_error:Is a directory"}) {
        EXPECT_NE(record.find(part), std::string::npos) << part << " in " << record;
    }

    // The renderer missing is a failed tile too, with its reason.
    std::filesystem::remove(tile_file(4, ".ppm"));
    ran = tiles({"render", manifest(), "--tile", "1"});
    EXPECT_EQ(ran.exit_status, 0) << ran.standard_error;
    ran = tiles({"render", manifest(), "--task", "1", "--tasks", "2", "--only", "3-5"});
    EXPECT_EQ(ran.exit_status, 0) << ran.standard_error;  // tile 4, the second of 3-5
    EXPECT_EQ(tiles({"status", manifest(), "--pending"}).standard_output, "3,5\n");
    ran = tiles({"render", manifest(), "--task", "0", "--tasks", "1", "--only", "3,5"});
    EXPECT_EQ(ran.exit_status, 0) << ran.standard_error;
    EXPECT_EQ(tiles({"status", manifest()}).exit_status, 0);
    ASSERT_EQ(tiles({"stitch", manifest(), "-o", "stitched.ppm"}).exit_status, 0);
    EXPECT_TRUE(scratch.read("stitched.ppm") == full_render());
}

// A cancelled render (scancel, a time limit) is reported as killed at once, not as
// rendering until the stall time; a wrapper that vanished ended without a result.
TEST_F(TilesEndToEndTest, ACancelledTileIsKilledNotRendering) {
    scratch.write("slow.cfg",
                  "camera = { width = 10000 height = 10000 }\n"
                  "sphere = { x = 5 radius = 1 }\n");
    ASSERT_EQ(
        tiles({"plan", "slow.cfg", "--tiles", "1x2", "--output-dir", "slow", "--threads", "1"})
            .exit_status,
        0);
    const std::string slow_manifest = scratch.file("slow/manifest.json");
    // Once the renderer reports progress, the wrapper is sent SIGTERM; then, for tile 1,
    // the wrapper and the renderer are killed outright, as a failed node ends them.
    const std::string script =
        "\"$0\" render \"$1\" --tile 0 >/dev/null 2>&1 & w=$!\n"
        "for i in $(seq 200); do \"$0\" status \"$1\" | grep -q 'tile 0.*rendering [0-9]' && "
        "break; sleep 0.05; done\n"
        "kill -TERM $w; wait $w; echo \"wrapper $?\"\n"
        "setsid \"$0\" render \"$1\" --tile 1 >/dev/null 2>&1 & w=$!\n"
        "for i in $(seq 200); do \"$0\" status \"$1\" | grep -q 'tile 1.*rendering [0-9]' && "
        "break; sleep 0.05; done\n"
        "kill -KILL -$w; wait $w; true\n";
    const ProcessResult ran = run("/bin/sh", {"-c", script, kTiles, slow_manifest});
    EXPECT_EQ(ran.standard_output, "wrapper 143\n") << ran.standard_error;
    const ProcessResult status = tiles({"status", slow_manifest});
    EXPECT_EQ(status.exit_status, 1);
    EXPECT_EQ(status.standard_output,
              "tile 0 (x 0..10000, y 0..5000): killed by signal 15\n"
              "tile 1 (x 0..10000, y 5000..10000): ended without a result\n"
              "tiles done 0/2; not stitched\n");
    // watch adds no speed for tiles that are not rendering any more.
    const ProcessResult watched = tiles({"watch", slow_manifest, "--once"});
    EXPECT_NE(watched.standard_output.find(" 0 px/s "), std::string::npos)
        << watched.standard_output;
}

// The result is this plan's stitched image only: status says where it is and whether it
// is still the one stitch wrote, and a re-plan never lets an older picture pass.
TEST_F(TilesEndToEndTest, StatusTellsWhetherThisPlanWasStitched) {
    ASSERT_NO_FATAL_FAILURE(render_tiles(plan("2x2")));
    EXPECT_EQ(tiles({"watch", manifest(), "--stitched", "--once"}).exit_status, 1);
    ASSERT_EQ(tiles({"stitch", manifest(), "-o", "stitched.ppm"}).exit_status, 0);
    ProcessResult status = tiles({"status", manifest(), "--json"});
    EXPECT_EQ(status.exit_status, 0);
    EXPECT_NE(
        status.standard_output.find("\"stitched\":{\"output\":\"" +
                                    scratch.file("stitched.ppm") + "\",\"current\":true}"),
        std::string::npos)
        << status.standard_output;
    EXPECT_EQ(tiles({"watch", manifest(), "--stitched", "--once"}).exit_status, 0);

    // The image replaced by something else is no longer the result.
    scratch.write("stitched.ppm", "P6\n1 1\n255\nabc");
    status = tiles({"status", manifest()});
    EXPECT_NE(status.standard_output.find("; stitched to " + scratch.file("stitched.ppm") +
                                          ", but that file changed since\n"),
              std::string::npos)
        << status.standard_output;
    EXPECT_EQ(tiles({"watch", manifest(), "--stitched", "--once"}).exit_status, 1);

    // A new plan of an edited scene, its tiles rendered: the old picture at the output
    // path is not its result until stitch has run for it.
    ASSERT_EQ(tiles({"stitch", manifest(), "-o", "stitched.ppm"}).exit_status, 0);
    scratch.write("scene.cfg", std::string(kScene) + "sphere = { x = 4 radius = 0.5 }\n");
    const std::vector<std::string> commands = plan("2x2", "scene.cfg", true);
    std::filesystem::remove(scratch.file("joblog"));
    ASSERT_NO_FATAL_FAILURE(render_tiles(commands));
    status = tiles({"status", manifest()});
    EXPECT_EQ(status.standard_output, "tiles done 4/4; not stitched\n");
    EXPECT_EQ(tiles({"watch", manifest(), "--stitched", "--once"}).exit_status, 1);
}

TEST_F(TilesEndToEndTest, PendingTilesAreCompactRanges) {
    plan("4x3");
    ASSERT_EQ(tiles({"render", manifest(), "--tile", "3"}).exit_status, 0);
    ASSERT_EQ(tiles({"render", manifest(), "--tile", "9"}).exit_status, 0);
    ProcessResult pending = tiles({"status", manifest(), "--pending"});
    EXPECT_EQ(pending.exit_status, 1);
    EXPECT_EQ(pending.standard_output, "0-2,4-8,10-11\n");
    ASSERT_EQ(tiles({"render", manifest(), "--task", "0", "--tasks", "1", "--only",
                     pending.standard_output})
                  .exit_status,
              0);
    // Nothing pending is an empty answer, and the plan is done.
    pending = tiles({"status", manifest(), "--pending"});
    EXPECT_EQ(pending.exit_status, 0);
    EXPECT_EQ(pending.standard_output, "");
}

TEST_F(TilesEndToEndTest, TheTaskWrapperRefusesWhatItCannotRender) {
    plan("2x2");
    // Not a plan, though it has a grid and tiles.
    scratch.write("other.json",
                  "{\"schema\": \"other\", \"grid\": {\"columns\": 1, \"rows\": 1}, "
                  "\"tiles\": []}");
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const Case kCases[] = {
        {{"render", manifest(), "--tile", "4"},
         "no tile 4 in " + manifest() + ": it has tiles 0 to 3"},
        {{"render", "scene.cfg", "--tile", "0"}, "scene.cfg: not valid JSON"},
        {{"render", "other.json", "--task", "0", "--tasks", "1"},
         "other.json: \"schema\" must be \"tavelorn.tiles-manifest.v3\" or the older "
         "\"tavelorn.tiles-manifest.v2\""},
        {{"render", manifest()}, "render takes --tile N, or --task K with --tasks T"},
        {{"render", manifest(), "--task", "2", "--tasks", "2"},
         "--task wants 0 to --tasks - 1, not 2 of 2"},
        {{"render", manifest(), "--task", "0", "--tasks", "1", "--only", "1-9"},
         "--only: tile list wants ranges such as 3-7,9 of tiles 0 to 3, not '1-9'"},
    };
    for (const Case& c : kCases) {
        const ProcessResult ran = tiles(c.arguments);
        EXPECT_EQ(ran.exit_status, 2) << c.error;
        EXPECT_EQ(ran.standard_error.substr(0, ran.standard_error.find('\n')),
                  "tavelorn-tiles: " + c.error);
    }
}

// A plan's path need not be UTF-8 (a copy mounted under such a name): JSON output
// replaces what is not, instead of ending the program.
TEST_F(TilesEndToEndTest, StatusJsonSurvivesAPathThatIsNotUtf8) {
    plan("2x1");
    const std::string image_name = std::filesystem::path(tile_file(0, ".ppm")).filename();
    const std::string odd = scratch.file("plan-\xff");
    std::filesystem::rename(scratch.file(kTileDirectory), odd);
    // A tile with a problem, so that its path appears in the output.
    scratch.write("plan-\xff/" + image_name.substr(0, image_name.size() - 4) + ".progress.json",
                  "{\"schema\":\"tavelorn.task-progress.v1\",\"phase\":\"rendering\","
                  "\"progress_percent\":100.000,\"completed_units\":31,\"total_units\":31,"
                  "\"unit\":\"rows\",\"pixels_completed\":620,\"pixels_total\":620,"
                  "\"throughput_units_per_second\":1.000,\"eta_seconds\":0.000,"
                  "\"elapsed_ms\":1,\"threads\":1}");
    const ProcessResult status = tiles({"status", odd + "/manifest.json", "--json"});
    EXPECT_EQ(status.exit_status, 1) << status.standard_error;
    EXPECT_EQ(status.standard_output.rfind("{\"schema\":\"tavelorn.tiles-status.v1\"", 0), 0u);
    EXPECT_NE(status.standard_output.find("\"state\":\"image_missing\",\"rows_done\":31"),
              std::string::npos)
        << status.standard_output;
    EXPECT_NE(status.standard_output.find("plan-\xef\xbf\xbd/"), std::string::npos)
        << status.standard_output;
}

// A FIFO, a device or an endless file where a plan expects a small regular file: every
// command returns at once instead of blocking or reading forever.
TEST_F(TilesEndToEndTest, HostileFilesNeverHangTheTools) {
    plan("2x1");
    const std::string progress = tile_file(0, ".progress.json");
    ASSERT_EQ(::mkfifo(progress.c_str(), 0600), 0);
    ProcessResult status = tiles({"status", manifest()});
    EXPECT_EQ(status.exit_status, 1);
    EXPECT_NE(status.standard_output.find("tile 0 (x 0..20, y 0..31): not started"),
              std::string::npos);
    EXPECT_EQ(tiles({"watch", manifest(), "--once"}).exit_status, 1);
    EXPECT_EQ(tiles({"stitch", manifest(), "-o", "out.ppm"}).exit_status, 2);
    // A FIFO in place of the image of a tile that reported all its rows.
    ASSERT_EQ(tiles({"render", manifest(), "--tile", "1"}).exit_status, 0);
    const std::string image = tile_file(1, ".ppm");
    std::filesystem::remove(image);
    ASSERT_EQ(::mkfifo(image.c_str(), 0600), 0);
    status = tiles({"status", manifest()});
    EXPECT_EQ(status.exit_status, 1);
    EXPECT_NE(status.standard_output.find("tile 1 (x 20..41, y 0..31): image unusable"),
              std::string::npos)
        << status.standard_output;
    EXPECT_EQ(tiles({"stitch", manifest(), "-o", "out.ppm"}).exit_status, 2);
    // A huge progress file is not read whole.
    std::filesystem::remove(progress);
    scratch.write(progress.substr(scratch.path().string().size() + 1), "{");
    std::filesystem::resize_file(progress, std::uint64_t{1} << 32);
    EXPECT_EQ(tiles({"status", manifest()}).exit_status, 1);

    // A manifest whose scene is a device.
    std::string text = scratch.read(std::string(kTileDirectory) + "/manifest.json");
    const std::string scene_member = "\"scene\": \"" + scratch.file("scene.cfg") + "\"";
    text.replace(text.find(scene_member), scene_member.size(), "\"scene\": \"/dev/zero\"");
    scratch.write(std::string(kTileDirectory) + "/manifest.json", text);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"status", manifest()},
                                                 {"commands", manifest()},
                                                 {"stitch", manifest(), "-o", "out.ppm"},
                                                 {"watch", manifest(), "--once"}}) {
        status = tiles(args);
        EXPECT_EQ(status.exit_status, 2) << args.front();
        EXPECT_NE(status.standard_error.find("/dev/zero"), std::string::npos) << args.front();
    }
    // A FIFO as the scene of a plan.
    ASSERT_EQ(::mkfifo(scratch.file("fifo.cfg").c_str(), 0600), 0);
    status = tiles({"plan", "fifo.cfg", "--tiles", "2x2", "--output-dir", "fifo"});
    EXPECT_EQ(status.exit_status, 2);
    EXPECT_EQ(status.standard_error,
              "tavelorn-tiles: cannot read the scene fifo.cfg: not a regular file\n");
}

TEST_F(TilesEndToEndTest, PlanRefusesControlCharactersInPaths) {
    scratch.write("line\nfeed.cfg", kScene);
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const Case kCases[] = {
        {{"plan", "line\nfeed.cfg", "--tiles", "2x2", "--output-dir", "out"},
         "the scene's path holds a control character"},
        {{"plan", "scene.cfg", "--tiles", "2x2", "--output-dir", "out\tdir"},
         "the output directory's path holds a control character"},
        {{"plan", "scene.cfg", "--tiles", "2x2", "--output-dir", "out", "--renderer",
          "render\ner"},
         "the renderer's path holds a control character"},
    };
    for (const Case& c : kCases) {
        const ProcessResult planned = tiles(c.arguments);
        EXPECT_EQ(planned.exit_status, 2) << c.error;
        EXPECT_EQ(planned.standard_output, "");
        EXPECT_EQ(planned.standard_error.rfind("tavelorn-tiles: " + c.error, 0), 0u)
            << planned.standard_error;
    }
    EXPECT_FALSE(scratch.exists("out"));
    EXPECT_FALSE(scratch.exists("out\tdir"));
}

TEST_F(TilesEndToEndTest, StitchRefusesToOverwriteTheScene) {
    ASSERT_NO_FATAL_FAILURE(render_tiles(plan("2x1")));
    const ProcessResult stitched = tiles({"stitch", manifest(), "-o", "scene.cfg"});
    EXPECT_EQ(stitched.exit_status, 2);
    EXPECT_EQ(stitched.standard_error,
              "tavelorn-tiles: refusing to write the stitched image to scene.cfg: it is the "
              "plan's scene\n");
    EXPECT_EQ(scratch.read("scene.cfg"), kScene);
}

// watch answers as status does: tiles of a changed scene are not done, and a watch
// started before a re-plan follows the new plan.
TEST_F(TilesEndToEndTest, WatchAgreesWithStatus) {
    // The old plan's tiles are gone after the re-plan; only the new plan can finish.
    plan("2x2");
    const std::string script =
        "\"$0\" watch \"$1\" --interval 0.05 --stall-after 60 >/dev/null & w=$!\n"
        "sleep 0.5\n"
        "\"$0\" plan scene.cfg --tiles 3x1 --output-dir \"$2\" --overwrite >/dev/null\n"
        "\"$0\" render \"$1\" --task 0 --tasks 1 >/dev/null 2>&1\n"
        "wait $w; echo \"watch $?\"\n";
    const ProcessResult followed =
        run("/bin/sh", {"-c", script, kTiles, manifest(), kTileDirectory});
    EXPECT_EQ(followed.standard_output, "watch 0\n") << followed.standard_error;

    EXPECT_EQ(tiles({"watch", manifest(), "--once"}).exit_status, 0);
    scratch.write("scene.cfg", std::string(kScene) + "sphere = { x = 4 radius = 0.5 }\n");
    const ProcessResult watched = tiles({"watch", manifest(), "--once"});
    EXPECT_EQ(watched.exit_status, 2);
    EXPECT_NE(watched.standard_error.find("changed since the plan was made"),
              std::string::npos);
    EXPECT_EQ(tiles({"status", manifest()}).exit_status, 2);
}

// Without preserved times (cp -r) every file of a copy is as new as any other: the plan
// id in the file names tells the plan's files apart, not their times.
TEST_F(TilesEndToEndTest, ACopyWithoutTimesStaysValid) {
    ASSERT_NO_FATAL_FAILURE(render_tiles(plan("4x4")));
    const auto copy = scratch.file("copy");
    std::filesystem::copy(scratch.file(kTileDirectory), copy);
    // The manifest newest of all, as a copy in an unlucky order leaves it.
    const auto later =
        std::filesystem::last_write_time(copy + "/manifest.json") + std::chrono::seconds(5);
    std::filesystem::last_write_time(copy + "/manifest.json", later);
    const ProcessResult status = tiles({"status", copy + "/manifest.json"});
    EXPECT_EQ(status.exit_status, 0) << status.standard_output;
    EXPECT_EQ(status.standard_output, "tiles done 16/16; not stitched\n");
}

// Tiles that do not cover the image can never be stitched; status says so at once.
TEST_F(TilesEndToEndTest, StatusRefusesTilesThatLeaveAGap) {
    plan("2x1");
    std::string text = scratch.read(std::string(kTileDirectory) + "/manifest.json");
    const std::string start = "\"x_start\": 20";
    text.replace(text.find(start), start.size(), "\"x_start\": 21");
    // Without its grid, as plans were written before it, the list alone says where tiles
    // are; with it, the list must be the grid's.
    std::string without_grid = text;
    without_grid.erase(text.find("\"grid\""), text.find("\"tiles\"") - text.find("\"grid\""));
    const std::pair<std::string, std::string> kCases[] = {
        {text, "tiles[1]: differs from the tile the \"grid\" gives"},
        {without_grid,
         "the tiles do not cover the image exactly: no tile covers x 20..21, "
         "y 0..31"},
    };
    for (const auto& [edited, error] : kCases) {
        scratch.write(std::string(kTileDirectory) + "/manifest.json", edited);
        const ProcessResult status = tiles({"status", manifest()});
        EXPECT_EQ(status.exit_status, 2);
        EXPECT_EQ(status.standard_error, "tavelorn-tiles: " + manifest() + ": " + error + "\n");
    }
}

// Two plans racing into one directory: never both succeed, and the loser leaves the
// winner's plan whole.
TEST_F(TilesEndToEndTest, RacingPlansNeverBothSucceed) {
    const std::string script =
        "for i in $(seq 20); do\n"
        "  rm -rf race\n"
        "  \"$0\" plan scene.cfg --tiles 2x2 --output-dir race >/dev/null 2>&1 & a=$!\n"
        "  \"$0\" plan scene.cfg --tiles 2x2 --output-dir race >/dev/null 2>&1 & b=$!\n"
        "  wins=0; wait $a && wins=$((wins + 1)); wait $b && wins=$((wins + 1))\n"
        "  echo $wins\n"
        "  \"$0\" status race/manifest.json --pending >/dev/null 2>&1; [ $? -eq 1 ] || echo "
        "broken\n"
        "done | sort | uniq -c | sed 's/^ *//'\n";
    const ProcessResult raced = run("/bin/sh", {"-c", script, kTiles});
    EXPECT_EQ(raced.standard_output, "20 1\n") << raced.standard_error;
}

// The README's short path: the plan's tile count, one wrapper per tile under GNU parallel.
TEST_F(TilesEndToEndTest, TheTaskWrapperUnderGnuParallelGivesTheFullRender) {
    const ProcessResult counted = tiles({"plan", "scene.cfg", "--tiles", "4x3", "--output-dir",
                                         kTileDirectory, "--format", "count"});
    ASSERT_EQ(counted.exit_status, 0) << counted.standard_error;
    ASSERT_EQ(counted.standard_output, "12\n");
    const std::string script =
        "command -v parallel >/dev/null || exit 99\n"
        "seq 0 11 | TAVELORN_RAYTRACER_THREADS=1 parallel --jobs 3 -q \"$0\" render \"$1\" "
        "--tile {} 2>/dev/null\n";
    const ProcessResult rendered = run("/bin/sh", {"-c", script, kTiles, manifest()});
    ASSERT_EQ(rendered.exit_status, 0) << rendered.standard_error;
    ASSERT_EQ(tiles({"stitch", manifest(), "-o", "stitched.ppm"}).exit_status, 0);
    EXPECT_TRUE(scratch.read("stitched.ppm") == full_render());
}

// No cluster here: the Job and claim files must at least parse and hold what makes them
// safe to run twice and what runs the wrapper (k8s_recipe_test.sh runs the whole recipe).
TEST_F(TilesEndToEndTest, TheKubernetesJobIsWellFormed) {
    const std::string check = R"py(
import sys
try:
    import yaml
except ImportError:
    sys.exit(99)
[job] = list(yaml.safe_load_all(open(sys.argv[1])))
[claim] = list(yaml.safe_load_all(open(sys.argv[2])))
assert claim["kind"] == "PersistentVolumeClaim", claim
spec = job["spec"]
assert spec["completionMode"] == "Indexed"
assert spec["ttlSecondsAfterFinished"] > 0
assert spec["backoffLimitPerIndex"] >= 1
rules = spec["podFailurePolicy"]["rules"]
assert any(r["action"] == "Ignore" and
           r["onPodConditions"][0]["type"] == "DisruptionTarget" for r in rules)
pod = spec["template"]["spec"]
assert pod["restartPolicy"] == "Never"
assert pod["securityContext"]["fsGroup"] >= 0
container = pod["containers"][0]
assert container["command"][:2] == ["tavelorn-tiles", "render"], container
assert container["command"][-1] == "--task-index-from-env", container
# The CPU limit is the cgroup quota the wrapper sizes the renderer's workers by.
assert container["resources"]["limits"]["cpu"] == container["resources"]["requests"]["cpu"]
assert "env" not in container, container
assert pod["volumes"][0]["persistentVolumeClaim"]["claimName"] == claim["metadata"]["name"]
)py";
    const ProcessResult checked =
        run("/usr/bin/python3",
            {"-c", check, TAVELORN_SOURCE_DIR "/examples/cluster/render-tiles-job.yaml",
             TAVELORN_SOURCE_DIR "/examples/cluster/render-tiles-pvc.yaml"});
    if (checked.exit_status == 99) GTEST_SKIP() << "python3-yaml is not installed";
    EXPECT_EQ(checked.exit_status, 0) << checked.standard_error;
}

// The commands file appears only with a plan that was written, never with a refused one.
TEST_F(TilesEndToEndTest, PlanWritesTheCommandsFileOnlyAfterThePlan) {
    ProcessResult planned =
        tiles({"plan", "scene.cfg", "--tiles", "3x2", "--output-dir", kTileDirectory,
               "--commands", "commands.txt", "--format", "count"});
    ASSERT_EQ(planned.exit_status, 0) << planned.standard_error;
    EXPECT_EQ(planned.standard_output, "6\n");
    const std::vector<std::string> commands = lines_of(scratch.read("commands.txt"));
    EXPECT_EQ(commands.size(), 6u);
    ASSERT_NO_FATAL_FAILURE(render_tiles(commands));
    EXPECT_EQ(tiles({"status", manifest()}).exit_status, 0);

    planned = tiles({"plan", "scene.cfg", "--tiles", "2x2", "--output-dir", kTileDirectory,
                     "--commands", "other.txt"});
    EXPECT_EQ(planned.exit_status, 2);
    EXPECT_FALSE(scratch.exists("other.txt"));
}

// "--" ends the options, so a file whose name starts with "-" can be named.
TEST_F(TilesEndToEndTest, DoubleDashEndsTheOptions) {
    scratch.write("-scene.cfg", kScene);
    ProcessResult planned = tiles({"plan", "--tiles", "2x1", "--output-dir", "-tiles",
                                   "--format", "count", "--", "-scene.cfg"});
    EXPECT_EQ(planned.exit_status, 0) << planned.standard_error;
    EXPECT_EQ(planned.standard_output, "2\n");
    const ProcessResult status = tiles({"status", "--", "-tiles/manifest.json"});
    EXPECT_EQ(status.exit_status, 1) << status.standard_error;
    EXPECT_EQ(status.standard_output.substr(status.standard_output.rfind("tiles done")),
              "tiles done 0/2; not stitched\n");
}

// "check -" reads the scene through a pipe and names it <stdin>; an empty input is an empty
// file, a text that is not UTF-8 is refused with the place of its first bad byte.
TEST_F(TilesEndToEndTest, CheckReadsTheSceneFromStandardInput) {
    scratch.write("typo.cfg",
                  "camera = { width = 100 height = 50 }\nsphere = { radious = 2 x = 5 }\n");
    scratch.write("empty.cfg", "");
    scratch.write("broken.cfg", "camera = { }\n\xff\n");
    struct Case {
        std::string input;
        int status;
        std::string warning;  // the one warning line, empty when none
        std::string error;
    };
    const Case kCases[] = {
        {"typo.cfg", 1,
         "<stdin>:2:12: warning: unknown key `radious` in a sphere block is ignored; did you "
         "mean `radius`?\n",
         ""},
        {"empty.cfg", 1,
         "<stdin>:1:1: warning: the file is empty: it holds no scene, and the renderer would "
         "draw only the background\n",
         ""},
        {"broken.cfg", 2, "",
         "tavelorn-tiles: <stdin>: stream did not contain valid UTF-8: the first bad byte, "
         "0xFF, is at line 2, column 1 (byte offset 13)\n"},
    };
    for (const Case& c : kCases) {
        const ProcessResult checked =
            run("/bin/sh", {"-c", "cat \"$1\" | \"$0\" check -", kTiles, c.input});
        EXPECT_EQ(checked.exit_status, c.status) << c.input;
        EXPECT_EQ(checked.standard_error, c.error) << c.input;
        if (c.warning.empty()) {
            EXPECT_EQ(checked.standard_output, "") << c.input;
            continue;
        }
        // The warning as the file's own check gives it, with <stdin> for the path.
        EXPECT_TRUE(checked.standard_output.ends_with(c.warning + "1 warning\n")) << c.input;
    }
}

}  // namespace
}  // namespace tavelorn::testing
