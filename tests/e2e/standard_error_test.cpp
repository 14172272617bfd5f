// The final line's channel: standard error that is closed, full, or a dead pipe.
#include <gtest/gtest.h>

#include <csignal>

#include "e2e/e2e_support.h"
#include "support/run_binary.h"
#include "support/scratch_directory.h"

namespace tavelorn::testing {
namespace {

// The last test derives the size of the image file from this 6 by 4 size.
constexpr const char* kScene = "camera = { width = 6 height = 4 } sphere = { x = 5 }";

struct Case {
    const char* what;
    std::vector<std::string> arguments;
    StandardErrorMode mode;
    int status;
};

// Each mode is paired with a run that succeeds and one that fails for lack of an output option. A
// closed stream leaves the program's own status, 0 or 2, while a failed write replaces either one
// with 101.
const Case kCases[] = {
    {"closed, success", {"scene.cfg", "-o", "x.ppm"}, StandardErrorMode::kClosed, 0},
    {"closed, failure", {"scene.cfg"}, StandardErrorMode::kClosed, 2},
    {"full, success", {"scene.cfg", "-o", "x.ppm"}, StandardErrorMode::kDevFull, 101},
    {"full, failure", {"scene.cfg"}, StandardErrorMode::kDevFull, 101},
    {"dead pipe, success", {"scene.cfg", "-o", "x.ppm"}, StandardErrorMode::kBrokenPipe, 101},
    {"dead pipe, failure", {"scene.cfg"}, StandardErrorMode::kBrokenPipe, 101},
};

TEST(StandardError, WriteFailuresAreInternalButAClosedStreamIsSilent) {
    for (const Case& c : kCases) {
        // A new directory for each case keeps an earlier `x.ppm` from affecting the next run.
        ScratchDirectory scratch;
        scratch.write("scene.cfg", kScene);
        const auto result =
            run_binary(kBinary, c.arguments,
                       {.working_directory = scratch.path(), .standard_error = c.mode});
        // Writing to a dead pipe raises SIGPIPE, which kills a process by default; the program
        // must exit with a status instead.
        EXPECT_EQ(result.signal, 0) << c.what;
        EXPECT_EQ(result.exit_status, c.status) << c.what;
        EXPECT_EQ(result.standard_output, "") << c.what;
    }
}

TEST(StandardError, ClosedStreamNeverLandsInTheImage) {
    // With descriptor 2 closed, the image file must not take its number and
    // receive the summary line.
    ScratchDirectory scratch;
    scratch.write("scene.cfg", kScene);
    const auto result = run_binary(
        kBinary, {"scene.cfg", "-o", "x.ppm"},
        {.working_directory = scratch.path(), .standard_error = StandardErrorMode::kClosed});
    ASSERT_EQ(result.exit_status, 0);
    // The header takes 11 bytes and the pixels 6 * 4 * 3 = 72, so the file is 83 bytes long; a
    // summary line appended to it would exceed that.
    EXPECT_EQ(scratch.read("x.ppm").size(), std::string("P6\n6 4\n255\n").size() + 6 * 4 * 3);
}

}  // namespace
}  // namespace tavelorn::testing
