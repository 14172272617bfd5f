// The command line as a supervising program sees it: exit status, the one line on
// standard error, and what is (not) left on disk.
#include <gtest/gtest.h>

#include <vector>

#include "e2e/e2e_support.h"
#include "support/run_binary.h"
#include "support/scratch_directory.h"

namespace tavelorn::testing {
namespace {

// The image is 4 by 3 pixels, the size expected in the summary lines below.
constexpr const char* kScene = "camera = { width = 4 height = 3 } sphere = { x = 5 }";

// Three workers whatever the machine, so the summary line is known exactly.
RunSettings in_directory(const ScratchDirectory& scratch) {
    // Relative paths in the arguments resolve inside the scratch directory, so each run finds its
    // own scene and leaves its output there.
    return {.working_directory = scratch.path(),
            .environment = {{"TAVELORN_RAYTRACER_THREADS", "3"}}};
}

struct Case {
    std::vector<std::string> arguments;
    int status;
    const char* error_line;  // nullptr: a summary line is expected
};

// A missing scene without an output option still reports the option, so the arguments are checked
// before the scene is opened. In the "--verbose -o out/x.ppm" row the unknown option takes "-o" as
// its value and out/x.ppm is left without one; in the last row it takes "yes", and the run
// succeeds.
const Case kCases[] = {
    {{},
     2,
     "tavelorn_raytracer_error:usage: tavelorn-raytracer <scene.cfg> --output <render.ppm>\n"},
    {{"scene.cfg"}, 2, "tavelorn_raytracer_error:--output is required\n"},
    {{"missing.cfg"}, 2, "tavelorn_raytracer_error:--output is required\n"},
    {{"scene.cfg", "--output"}, 2, "tavelorn_raytracer_error:missing value for --output\n"},
    {{"scene.cfg", "--output", "out/x.ppm", "--threads"},
     2,
     "tavelorn_raytracer_error:missing value for --threads\n"},
    {{"scene.cfg", "--verbose", "-o", "out/x.ppm"},
     2,
     "tavelorn_raytracer_error:missing value for out/x.ppm\n"},
    {{"scene.cfg", "--output=out/x.ppm", "x"},
     2,
     "tavelorn_raytracer_error:--output is required\n"},
    {{"--output", "out/x.ppm", "scene.cfg"},
     2,
     "tavelorn_raytracer_error:--output is required\n"},
    {{"scene.cfg", "-o", "out/x.ppm", "--output", ""},
     2,
     "tavelorn_raytracer_error:--output is required\n"},
    {{"missing.cfg", "-o", "out/x.ppm"},
     2,
     "tavelorn_raytracer_error:No such file or directory (os error 2)\n"},
    {{"scene.cfg", "--verbose", "yes", "-o", "out/x.ppm"}, 0, nullptr},
};

TEST(CommandLine, StatusLineAndNothingLeftOnFailure) {
    for (const Case& c : kCases) {
        // A new directory for each case, so that an "out" found afterwards can only come from this
        // run.
        ScratchDirectory scratch;
        scratch.write("scene.cfg", kScene);
        const auto result = run_binary(kBinary, c.arguments, in_directory(scratch));
        // Labels a failed check with the quoted arguments, so that empty ones remain visible.
        std::string shown;
        for (const auto& a : c.arguments) shown += "'" + a + "' ";
        EXPECT_EQ(result.exit_status, c.status) << shown;
        // Standard output stays empty on success too; the summary goes to standard error.
        EXPECT_EQ(result.standard_output, "") << shown;
        if (c.error_line) {
            EXPECT_EQ(result.standard_error, c.error_line) << shown;
            // Even the parent directory must be absent: a failing run may not create it on the
            // way.
            EXPECT_FALSE(scratch.exists("out")) << shown;
        } else {
            // The numbers are threads, width and height: 3 workers and the 4 by 3 image.
            EXPECT_TRUE(is_summary(result.standard_error, 3, 4, 3))
                << shown << result.standard_error;
            EXPECT_TRUE(scratch.exists("out/x.ppm")) << shown;
        }
    }
}

TEST(CommandLine, LastOutputOptionWins) {
    ScratchDirectory scratch;
    scratch.write("scene.cfg", kScene);
    const auto result = run_binary(kBinary, {"scene.cfg", "-o", "a.ppm", "--output", "b.ppm"},
                                   in_directory(scratch));
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    // The earlier path is dropped altogether, not written as a second copy.
    EXPECT_FALSE(scratch.exists("a.ppm"));
    EXPECT_TRUE(scratch.exists("b.ppm"));
}

TEST(CommandLine, EndBeforeStartWritesAnEmptyImage) {
    ScratchDirectory scratch;
    scratch.write("scene.cfg", kScene);
    // A start of 10 and an end of 5 leave no columns, so the width becomes 0 while the height
    // stays 3. This counts as success, not as a usage error.
    const auto result =
        run_binary(kBinary, {"scene.cfg", "-o", "x.ppm", "--x-start", "10", "--x-end", "5"},
                   in_directory(scratch));
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_TRUE(is_summary(result.standard_error, 3, 0, 3)) << result.standard_error;
    // The file is the PPM header alone, with no pixel bytes after it.
    EXPECT_EQ(scratch.read("x.ppm"), "P6\n0 3\n255\n");
}

TEST(CommandLine, ArgumentThatIsNotUtf8IsAnInternalFailure) {
    ScratchDirectory scratch;
    scratch.write("scene.cfg", kScene);
    const auto bad_value =
        run_binary(kBinary, {"scene.cfg", "-o", "out/x\xff.ppm"}, in_directory(scratch));
    // Status 101 sets this apart from the 2 of the usage errors above, and the report lacks their
    // prefix.
    EXPECT_EQ(bad_value.exit_status, 101);
    // The bad byte is shown as the four characters \xFF, so the message itself stays readable
    // text.
    EXPECT_NE(bad_value.standard_error.find("out/x\\xFF.ppm"), std::string::npos)
        << bad_value.standard_error;
    EXPECT_EQ(bad_value.standard_error.find("tavelorn_raytracer_error:"), std::string::npos);
    EXPECT_FALSE(scratch.exists("out"));

    // Even the program name is checked, before any argument is examined.
    const auto bad_name = run_binary(
        kBinary, {}, {.working_directory = scratch.path(), .program_name = "ray\xc0\xaf"});
    // An empty argument list alone would give the usage line and status 2; getting 101 shows that
    // the name was checked first.
    EXPECT_EQ(bad_name.exit_status, 101);
    EXPECT_NE(bad_name.standard_error.find("ray\\xC0\\xAF"), std::string::npos)
        << bad_name.standard_error;
}

}  // namespace
}  // namespace tavelorn::testing
