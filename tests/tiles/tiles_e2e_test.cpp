// tavelorn-tiles with the real renderer and GNU parallel, as the README recipes use them.
// Every program runs under timeout(1), so that a hang fails the test instead of stalling it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/scratch_directory.h"

namespace tavelorn::testing {
namespace {

const std::string kTiles = TAVELORN_TILES_BINARY;
const std::string kRenderer = TAVELORN_RAYTRACER_BINARY;
const std::string kSbatchScript = TAVELORN_SOURCE_DIR "/examples/cluster/render-tiles.sbatch";
// Far beyond what any command here takes; timeout(1) ends with 124 when it strikes.
const std::string kTimeLimit = "120";

// Odd sizes, so that no grid divides them evenly.
constexpr const char* kScene =
    "camera = { width = 41 height = 31 }\n"
    "sphere = { x = 5 radius = 1 r = 230 g = 60 b = 60 }\n"
    "sphere = { x = 6 y = 1.5 z = 0.5 radius = 0.7 reflection = 0.6 }\n"
    "plane = { z = -1 }\n"
    "point = { x = -2 z = 4 intensity = 300 }\n";

// A quote and a blank, so that every printed path has to be quoted to survive the shell.
constexpr const char* kTileDirectory = "it's tiles";

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

std::string joined_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

class TilesEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        scratch.write("scene.cfg", kScene);
        std::filesystem::create_directory(scratch.file("elsewhere"));
    }

    ProcessResult run(const std::string& binary, const std::vector<std::string>& args,
                      const std::string& directory = "") const {
        RunSettings settings;
        settings.working_directory = scratch.file(directory);
        std::vector<std::string> bounded = {"--kill-after=5", kTimeLimit, binary};
        bounded.insert(bounded.end(), args.begin(), args.end());
        return run_binary("/usr/bin/timeout", bounded, settings);
    }

    ProcessResult tiles(const std::vector<std::string>& args) const {
        return run(kTiles, args);
    }

    std::string manifest() const {
        return scratch.file(std::string(kTileDirectory) + "/manifest.json");
    }

    // The commands of a plan into kTileDirectory.
    std::vector<std::string> plan(const std::string& grid,
                                  const std::string& scene = "scene.cfg",
                                  bool overwrite = false) const {
        std::vector<std::string> args = {"plan", scene,          "--tiles",
                                         grid,   "--output-dir", kTileDirectory};
        if (overwrite) args.push_back("--overwrite");
        const ProcessResult planned = tiles(args);
        EXPECT_EQ(planned.exit_status, 0) << planned.standard_error;
        EXPECT_EQ(planned.standard_error, "");
        return lines_of(planned.standard_output);
    }

    // A file of the plan in kTileDirectory, such as tile_file(4, ".ppm").
    std::string tile_file(int tile, const std::string& suffix) const {
        const std::string text = scratch.read(std::string(kTileDirectory) + "/manifest.json");
        std::smatch match;
        EXPECT_TRUE(std::regex_search(text, match, std::regex("\"plan_id\": \"([0-9a-f]+)\"")));
        return scratch.file(std::string(kTileDirectory) + "/tile-" + std::to_string(tile) +
                            "." + match[1].str() + suffix);
    }

    std::string full_render() const {
        const ProcessResult rendered = run(kRenderer, {"scene.cfg", "-o", "full.ppm"});
        EXPECT_EQ(rendered.exit_status, 0) << rendered.standard_error;
        return scratch.read("full.ppm");
    }

    // Runs the command lines through GNU parallel from another working directory, as the
    // README does: a job log, and a second run re-renders only the tiles that failed.
    // Returns parallel's status: the number of failed tiles.
    int run_parallel(const std::vector<std::string>& commands,
                     const std::string& parallel = "parallel --jobs 3") const {
        scratch.write("commands.txt", joined_lines(commands));
        const ProcessResult rendered =
            run("/bin/sh",
                {"-c", "command -v parallel >/dev/null || exit 99; " + parallel +
                           " --joblog ../joblog --resume-failed < ../commands.txt"},
                "elsewhere");
        EXPECT_NE(rendered.exit_status, 99)
            << "GNU parallel is needed: scripts/install-deps test";
        EXPECT_NE(rendered.exit_status, 124) << "parallel did not finish in time";
        return rendered.exit_status;
    }

    void render_tiles(const std::vector<std::string>& commands,
                      const std::string& parallel = "parallel --jobs 3") const {
        ASSERT_EQ(run_parallel(commands, parallel), 0);
    }

    ScratchDirectory scratch;
};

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
        EXPECT_EQ(stitched.standard_output, "") << c.name;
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
    EXPECT_EQ(version.standard_output, "tavelorn-tiles 0.5.0\n");
    EXPECT_NE(scratch.read(std::string(kTileDirectory) + "/manifest.json")
                  .find("\"version\": \"0.5.0\""),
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
              "tile 4 (x 13..27, y 15..31): image unusable\ntiles done 5/6\n");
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
    EXPECT_EQ(tiles({"status", manifest(), "--pending"}).standard_output, "1,2\n");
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
        // The terminal turns the line feed into a carriage return and a line feed.
        EXPECT_EQ(shown.standard_output, std::string("\r") + c.line + "\x1b[K\r\n")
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

TEST_F(TilesEndToEndTest, TheSlurmScriptRendersItsArrayTask) {
    plan("3x2");
    RunSettings settings;
    settings.working_directory = scratch.path().string();
    // Started outside an array, it says how to submit it.
    ProcessResult ran = run_binary("/bin/bash", {kSbatchScript, manifest()}, settings);
    EXPECT_EQ(ran.exit_status, 2);
    EXPECT_EQ(ran.standard_error.rfind("usage: sbatch --array=0-N -c CPUS", 0), 0u)
        << ran.standard_error;
    // As array task 4 it renders tile 4, finding tavelorn-tiles on the PATH.
    const std::string path =
        std::filesystem::path(kTiles).parent_path().string() + ":" + std::getenv("PATH");
    settings.environment = {
        {"SLURM_ARRAY_TASK_ID", "4"}, {"SLURM_CPUS_PER_TASK", "2"}, {"PATH", path}};
    ran = run_binary("/usr/bin/timeout", {kTimeLimit, "/bin/bash", kSbatchScript, manifest()},
                     settings);
    EXPECT_EQ(ran.exit_status, 0) << ran.standard_error;
    EXPECT_EQ(tiles({"status", manifest(), "--pending"}).standard_output, "0,1,2,3,5\n");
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

}  // namespace
}  // namespace tavelorn::testing
