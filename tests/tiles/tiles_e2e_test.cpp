// tavelorn-tiles with the real renderer and GNU parallel, as the README recipes use them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/scratch_directory.h"

namespace tavelorn::testing {
namespace {

const std::string kTiles = TAVELORN_TILES_BINARY;
const std::string kRenderer = TAVELORN_RAYTRACER_BINARY;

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
        return run_binary(binary, args, settings);
    }

    ProcessResult tiles(const std::vector<std::string>& args) const {
        return run(kTiles, args);
    }

    std::string manifest() const {
        return scratch.file(std::string(kTileDirectory) + "/manifest.json");
    }

    // The commands of a plan into kTileDirectory.
    std::vector<std::string> plan(const std::string& grid) const {
        const ProcessResult planned =
            tiles({"plan", "scene.cfg", "--tiles", grid, "--output-dir", kTileDirectory});
        EXPECT_EQ(planned.exit_status, 0) << planned.standard_error;
        EXPECT_EQ(planned.standard_error, "");
        return lines_of(planned.standard_output);
    }

    std::string full_render() const {
        const ProcessResult rendered = run(kRenderer, {"scene.cfg", "-o", "full.ppm"});
        EXPECT_EQ(rendered.exit_status, 0) << rendered.standard_error;
        return scratch.read("full.ppm");
    }

    // Runs the command lines through GNU parallel from another working directory.
    void render_tiles(const std::vector<std::string>& commands,
                      const std::string& parallel = "parallel --jobs 3") const {
        scratch.write("commands.txt", joined_lines(commands));
        const ProcessResult rendered =
            run("/bin/sh",
                {"-c", "command -v parallel >/dev/null || exit 99; " + parallel +
                           " --halt now,fail=1 < ../commands.txt"},
                "elsewhere");
        ASSERT_NE(rendered.exit_status, 99)
            << "GNU parallel is needed: apt-get install parallel";
        ASSERT_EQ(rendered.exit_status, 0) << rendered.standard_error;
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
        render_tiles(commands, c.parallel);
        const ProcessResult stitched = tiles({"stitch", manifest(), "-o", "stitched.ppm"});
        ASSERT_EQ(stitched.exit_status, 0) << c.name << ": " << stitched.standard_error;
        EXPECT_EQ(stitched.standard_error, "") << c.name;
        EXPECT_EQ(stitched.standard_output, "") << c.name;
        EXPECT_TRUE(scratch.read("stitched.ppm") == reference) << c.name;
        std::filesystem::remove_all(scratch.file(kTileDirectory));
    }
}

TEST_F(TilesEndToEndTest, PlanPrintsOneRendererCommandPerTile) {
    const std::vector<std::string> commands = plan("3x2");
    ASSERT_EQ(commands.size(), 6u);
    // The renderer installed beside tavelorn-tiles, and absolute, quoted paths.
    const std::string directory = std::string("'") + scratch.file("it'\\''s tiles") + "/";
    EXPECT_EQ(commands[4], kRenderer + " " + scratch.file("scene.cfg") +
                               " --x-start 13 --x-end 27 --y-start 15 --y-end 31 -o " +
                               directory + "tile-4.ppm' --progress-file " + directory +
                               "tile-4.progress.json'");

    const ProcessResult printed = tiles({"plan", "scene.cfg", "--tiles", "3x2", "--output-dir",
                                         kTileDirectory, "--format", "manifest"});
    ASSERT_EQ(printed.exit_status, 0) << printed.standard_error;
    EXPECT_EQ(printed.standard_output,
              scratch.read(std::string(kTileDirectory) + "/manifest.json"));
}

TEST_F(TilesEndToEndTest, StitchNamesAMissingTile) {
    render_tiles(plan("3x2"));
    std::filesystem::remove(scratch.file(std::string(kTileDirectory) + "/tile-4.ppm"));
    const ProcessResult stitched = tiles({"stitch", manifest(), "-o", "stitched.ppm"});
    EXPECT_EQ(stitched.exit_status, 2);
    EXPECT_EQ(stitched.standard_output, "");
    EXPECT_EQ(stitched.standard_error,
              "tavelorn-tiles: tile 4 (x 13..27, y 15..31): missing file " +
                  scratch.file(std::string(kTileDirectory) + "/tile-4.ppm") +
                  ": No such file or directory (os error 2)\n");
    EXPECT_FALSE(scratch.exists("stitched.ppm"));
}

TEST_F(TilesEndToEndTest, WatchFollowsTilesUntilDone) {
    plan("3x2");
    // Before any tile has run, --once shows the empty state and stops.
    ProcessResult watched = tiles({"watch", manifest(), "--once"});
    EXPECT_EQ(watched.exit_status, 0) << watched.standard_error;
    EXPECT_EQ(watched.standard_output, "0.0% rows 0/93 tiles 0/6 0 px/s ETA --\n");

    // Rows are counted per tile: three columns of tiles over 31 image rows.
    render_tiles(plan("3x2"));
    watched = tiles({"watch", manifest(), "--interval", "0.05"});
    EXPECT_EQ(watched.exit_status, 0) << watched.standard_error;
    EXPECT_EQ(watched.standard_output, "100.0% rows 93/93 tiles 6/6 0 px/s ETA 0s\n");
    EXPECT_EQ(watched.standard_error, "");
}

TEST_F(TilesEndToEndTest, WatchFollowsASingleRender) {
    const ProcessResult rendered =
        run(kRenderer, {"scene.cfg", "-o", "full.ppm", "--progress-file", "full.json"});
    ASSERT_EQ(rendered.exit_status, 0) << rendered.standard_error;
    const ProcessResult watched = tiles({"watch", "full.json"});
    EXPECT_EQ(watched.exit_status, 0) << watched.standard_error;
    EXPECT_EQ(watched.standard_output, "100.0% rows 31/31 0 px/s ETA 0s\n");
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
