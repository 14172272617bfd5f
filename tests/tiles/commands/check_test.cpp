/*
 * Checks the scene checker at two levels: through check_command, which takes a path and returns a
 * status, output and error text, and through the functions that work on scene text directly. Tests
 * that need a file write it to a scratch directory of their own. The expected texts are compared
 * literally in many places, so a change in wording, spacing or defaults shows up here.
 */
#include "tiles/commands/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oracle/scene_from_text.h"
#include "support/scratch_directory.h"
#include "tiles/tiles_command_line.h"

namespace tavelorn {
namespace {

TEST(CheckCommand, CleanSceneShowsWhatWasReadAndEndsWithZero) {
    testing::ScratchDirectory scratch;
    const std::string path =
        scratch.write("scene.cfg",
                      "camera = { width = 640 height = 480 fieldOfView = 60 x = -6 z = 1.5 }\n"
                      "sphere = { x = 2 radius = 0.5 }\nsphere = { y = -3 radius = 2 }\n"
                      "plane = { }\npoint = { x = 1 }\npoint = { x = 2 }\n");
    const CheckOutcome outcome = check_command({path});
    EXPECT_EQ(outcome.status, CheckStatus::kClean);
    EXPECT_EQ(outcome.error, "");
    // The bounds join both spheres: x runs from 0 - 2 = -2 to 2 + 0.5 = 2.5, and y from -3 - 2 =
    // -5 to 0 + 0.5 = 0.5. Fields left out show their defaults, such as z = 5 for the lights. The
    // percentages add up to 99, so they should not be expected to reach 100.
    EXPECT_EQ(outcome.output,
              "image:   640 x 480 pixels\n"
              "camera:  at (-6, 0, 1.5), looking along +x, vertical field of view 60 degrees\n"
              "objects: 2 spheres, 1 plane\n"
              "lights:  2 point lights at (1, 0, 5), (2, 0, 5)\n"
              "bounds:  spheres within (-2, -5, -2) to (2.5, 0.5, 2)\n"
              "picture: 13 % spheres, 38 % planes, 48 % sky (54 x 42 probe rays)\n"
              "no warnings: the reader used every field as written\n");
}

TEST(CheckCommand, WarningsCarryPathLineAndColumnAndEndWithOne) {
    testing::ScratchDirectory scratch;
    const std::string path =
        scratch.write("scene.cfg",
                      "camera = { width = 100 height = 50 }\nsphere = { radious = 2 x = 5 }\n"
                      "Sphere = { }\n");
    const CheckOutcome outcome = check_command({path});
    EXPECT_EQ(outcome.status, CheckStatus::kWarnings);
    // Lines and columns count from 1: in the second line `radious` starts at the twelfth
    // character.
    const std::string warnings =
        path +
        ":2:12: warning: unknown key `radious` in a sphere block is ignored; did you "
        "mean `radius`?\n" +
        path +
        ":3:1: warning: `Sphere` is not a block keyword: keywords are lower case "
        "(`sphere`), so the block is ignored\n";
    // The ignored parts leave their mark on the facts. The capitalised block is not counted, and
    // the sphere keeps the default radius of 1, so x = 5 gives bounds from 4 to 6.
    EXPECT_EQ(outcome.output,
              "image:   100 x 50 pixels\n"
              "camera:  at (0, 0, 0), looking along +x, vertical field of view 55 degrees\n"
              "objects: 1 sphere, 0 planes\n"
              "lights:  the default light at (4, 0, 5), intensity 450\n"
              "bounds:  spheres within (4, -1, -1) to (6, 1, 1)\n"
              "picture: 6 % spheres, 0 % planes, 94 % sky (67 x 34 probe rays)\n" +
                  warnings + "2 warnings\n");
    // plan prints exactly these lines.
    EXPECT_EQ(scene_warning_lines(path), warnings);
}

TEST(CheckCommand, UnreadableSceneEndsWithTwoAndTheReadersMessage) {
    testing::ScratchDirectory scratch;
    const std::string missing = scratch.file("missing.cfg");
    const CheckOutcome outcome = check_command({missing});
    EXPECT_EQ(outcome.status, CheckStatus::kUnreadable);
    EXPECT_EQ(outcome.output, "");
    // The expected message is taken from the reader itself, so its wording, which may depend on
    // the system, is not fixed here.
    EXPECT_EQ(outcome.error, missing + ": " + read_scene_text(missing).error());
    // For a scene that cannot be read there are no warning lines; the failure is reported through
    // check_command.
    EXPECT_EQ(scene_warning_lines(missing), "");

    // A path that exists but is a directory counts as unreadable as well.
    const std::string directory = scratch.path().string();
    EXPECT_EQ(check_command({directory}).status, CheckStatus::kUnreadable);
}

TEST(CheckCommand, EmptySceneHasNoSpheres) {
    const SceneCheck check = check_scene_text("");
    // With no look passed in, the facts have no picture line. Everything listed is a default.
    EXPECT_EQ(format_scene_facts(check),
              "image:   320 x 200 pixels\n"
              "camera:  at (0, 0, 0), looking along +x, vertical field of view 55 degrees\n"
              "objects: 0 spheres, 0 planes\n"
              "lights:  the default light at (4, 0, 5), intensity 450\n"
              "bounds:  no spheres (planes are unbounded)\n");
}

// Bounds are sums of the file's numbers: shown as a person writes them, not with the
// rounding of the sum (2.2 + 1.25 is 3.4500000000000002 in binary).
TEST(CheckCommand, BoundsShowTheNumbersAsWritten) {
    // The lower corner is 2.2 - 1.25 = 0.95, 0.1 - 1.25 = -1.15 and 0.2 - 1.25 = -1.05.
    const SceneCheck check =
        check_scene_text("sphere = { x = 2.2 y = 0.1 z = 0.2 radius = 1.25 }", CheckLimits{});
    EXPECT_THAT(format_scene_facts(check),
                ::testing::HasSubstr(
                    "bounds:  spheres within (0.95, -1.15, -1.05) to (3.45, 1.35, 1.45)\n"));
}

// A scene whose tracing structures would crowd this machine's memory is not probed; the
// summary says so and the picture warnings are left out.
TEST(CheckCommand, SceneTooBigToTraceSkipsTheLook) {
    const std::string text =
        "camera = { z = 10 }\nsphere = { x = 5 }\nsphere = { x = 6 }\n"
        "plane = { z = 0 }\n";
    SceneCheck small = check_scene_text(text, CheckLimits{});
    // The estimate of 768 bytes is below the limit of 1000 and is still refused, so the probe
    // needs more headroom than the bare estimate. The three objects are the two spheres and the
    // plane.
    const PictureLook skipped = look_at_picture(small, CheckLimits{1000});
    EXPECT_FALSE(skipped.probe);
    EXPECT_TRUE(small.warnings.empty());
    EXPECT_THAT(format_scene_facts(small, skipped),
                ::testing::HasSubstr("picture: not probed: tracing needs about 768 bytes for "
                                     "the scene's 3 objects, too much beside this machine's "
                                     "memory (1000 bytes)\n"));

    SceneCheck roomy = check_scene_text(text, CheckLimits{});
    // The same text gave no warnings when the look was skipped, so the single one here is added by
    // the look. The camera sits at z = 10 and looks level along x. The centre of the farther
    // sphere is 6 ahead and 10 below, about 59 degrees down, well outside half of the default 55
    // degree view.
    const PictureLook look = look_at_picture(roomy, CheckLimits{1'000'000});
    ASSERT_TRUE(look.probe);
    ASSERT_EQ(roomy.warnings.size(), 1u);
    EXPECT_THAT(roomy.warnings[0].message, ::testing::HasSubstr("no sphere is in view"));
}

TEST(CheckCommand, EmptyOrSceneLessFileEndsWithOne) {
    testing::ScratchDirectory scratch;
    for (const std::string_view text : {"", "\n\n", "a note without any block\n"}) {
        const std::string path = scratch.write("scene.cfg", std::string(text));
        const CheckOutcome outcome = check_command({path});
        EXPECT_EQ(outcome.status, CheckStatus::kWarnings) << text;
        EXPECT_THAT(outcome.output, ::testing::HasSubstr(path + ":1:1: warning: the file "))
            << text;
    }
}

TEST(CheckCommand, CommandLineTakesOneScene) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;  // empty: parses to CheckOptions{"s.cfg"}
    };
    const Case cases[] = {
        {{"check", "s.cfg"}, ""},
        {{"check"}, "check needs a scene file"},
        {{"check", "a.cfg", "b.cfg"}, "unexpected argument for check: b.cfg"},
        {{"check", "s.cfg", "--tiles", "2x2"}, "unknown option for check: --tiles"},
    };
    // The argument lists start with the subcommand, without a program name.
    for (const Case& c : cases) {
        const auto parsed = parse_tiles_command_line(c.arguments, "renderer");
        if (c.error.empty()) {
            ASSERT_TRUE(parsed) << parsed.error();
            // std::get throws if the parser chose the options of another subcommand, so this also
            // checks which one was picked.
            EXPECT_EQ(std::get<CheckOptions>(*parsed), CheckOptions{"s.cfg"});
        } else {
            // Fatal, because the error text below may be read only when parsing has failed.
            ASSERT_FALSE(parsed) << c.arguments.size();
            EXPECT_EQ(parsed.error(), c.error);
        }
    }
}

}  // namespace
}  // namespace tavelorn
