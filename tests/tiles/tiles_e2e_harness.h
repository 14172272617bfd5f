// The end-to-end harness of tavelorn-tiles: a scratch directory with a scene, the real
// programs run under timeout(1) so that a hang fails the test instead of stalling it, and
// GNU parallel for the tiles.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_binary.h"
#include "support/scratch_directory.h"

namespace tavelorn::testing {

inline const std::string kTiles = TAVELORN_TILES_BINARY;
inline const std::string kRenderer = TAVELORN_RAYTRACER_BINARY;
inline const std::string kSbatchScript =
    TAVELORN_SOURCE_DIR "/examples/cluster/render-tiles.sbatch";
// Far beyond what any command here takes; timeout(1) ends with 124 when it strikes.
inline const std::string kTimeLimit = "120";

// Odd sizes, so that no grid divides them evenly.
inline constexpr const char* kScene =
    "camera = { width = 41 height = 31 }\n"
    "sphere = { x = 5 radius = 1 r = 230 g = 60 b = 60 }\n"
    "sphere = { x = 6 y = 1.5 z = 0.5 radius = 0.7 reflection = 0.6 }\n"
    "plane = { z = -1 }\n"
    "point = { x = -2 z = 4 intensity = 300 }\n";

// A quote and a blank, so that every printed path has to be quoted to survive the shell.
inline constexpr const char* kTileDirectory = "it's tiles";

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

inline std::string joined_lines(const std::vector<std::string>& lines) {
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

    // A file of the plan in kTileDirectory, such as tile_file(4, ".ppm"), however many
    // zeros pad its number.
    std::string tile_file(int tile, const std::string& suffix) const {
        const std::string text = scratch.read(std::string(kTileDirectory) + "/manifest.json");
        std::smatch match;
        EXPECT_TRUE(
            std::regex_search(text, match,
                              std::regex("\"output\": \"(tile-0*" + std::to_string(tile) +
                                         "\\.[0-9a-f]+)\\.ppm\"")));
        return scratch.file(std::string(kTileDirectory) + "/" + match[1].str() + suffix);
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

}  // namespace tavelorn::testing
