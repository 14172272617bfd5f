// plan warns about a scene whose tiles would each spend their time setting it up.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tiles_e2e_harness.h"

namespace tavelorn::testing {
namespace {

using SetUpWarningEndToEndTest = TilesEndToEndTest;

// Many small spheres in a picture of a few pixels: reading and building take far longer
// than any tile renders.
std::string crowded_scene() {
    std::string text = "camera = { width = 16 height = 16 }\n";
    for (int i = 0; i < 20000; ++i) {
        text += "sphere = { x = " + std::to_string(5 + i % 40) +
                " y = " + std::to_string(i / 40 % 25 - 12) +
                " z = " + std::to_string(i / 1000 - 10) + " radius = 0.1 }\n";
    }
    return text;
}

TEST_F(SetUpWarningEndToEndTest, ManyTilesOfACrowdedSceneAreWarnedAbout) {
    scratch.write("crowded.cfg", crowded_scene());
    const auto plan_crowded = [&](const std::string& grid) {
        return tiles({"plan", "crowded.cfg", "--tiles", grid, "--output-dir", "crowded",
                      "--overwrite", "--format", "count"});
    };
    const ProcessResult many = plan_crowded("16x16");
    EXPECT_EQ(many.exit_status, 0) << many.standard_error;
    EXPECT_EQ(many.standard_output, "256\n");
    EXPECT_TRUE(std::regex_match(
        many.standard_error,
        std::regex(R"(crowded\.cfg: warning: each of the 256 tiles reads the scene and )"
                   R"(builds its hierarchy again, about [0-9.]+ m?s of processor time, to )"
                   R"(render about [0-9.]+ m?s: 9[0-9]% of the tiles' time would go to )"
                   R"(setting up; 1 tile \(--tiles 1x1\) keeps the set-up under half of )"
                   R"(each tile's time\n)")))
        << many.standard_error;

    const ProcessResult whole = plan_crowded("1x1");
    EXPECT_EQ(whole.exit_status, 0) << whole.standard_error;
    EXPECT_EQ(whole.standard_error, "");
}

// The example scenes in as many tiles as anyone splits them into say nothing.
TEST_F(SetUpWarningEndToEndTest, TheExamplesAreNotWarnedAbout) {
    for (const char* example : {"minimal", "showcase", "mirrors", "every_block"}) {
        const ProcessResult planned =
            tiles({"plan", std::string(TAVELORN_SOURCE_DIR "/examples/") + example + ".cfg",
                   "--tiles", "16x16", "--output-dir", example, "--format", "count"});
        EXPECT_EQ(planned.exit_status, 0) << example << planned.standard_error;
        EXPECT_EQ(planned.standard_error.find("hierarchy again"), std::string::npos)
            << example << planned.standard_error;
    }
}

}  // namespace
}  // namespace tavelorn::testing
