// Writing the image: the file's bytes, and what a failure leaves behind.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e/e2e_support.h"
#include "support/run_binary.h"
#include "support/scratch_directory.h"

namespace tavelorn::testing {
namespace {

// Renders one small scene to different output paths and checks what ends up on disk. The fixture's
// constructor writes the scene into its scratch directory, which is also the working directory of
// each run, so relative output paths resolve inside it. Successful runs are judged by exact byte
// counts, failing ones by status, exact error text and what they leave behind.
constexpr const char* kScene = "camera = { width = 7 height = 5 } sphere = { x = 5 }";

class OutputFile : public ::testing::Test {
  protected:
    OutputFile() { scratch_.write("scene.cfg", kScene); }

    ProcessResult render(const std::string& output) {
        return run_binary(kBinary, {"scene.cfg", "-o", output},
                          {.working_directory = scratch_.path()});
    }

    ScratchDirectory scratch_;
};

TEST_F(OutputFile, HeaderAndSizeMatchTheImage) {
    const auto result = render("render.ppm");
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    const std::string image = scratch_.read("render.ppm");
    ASSERT_TRUE(image.starts_with("P6\n7 5\n255\n"));
    // The header is 3 + 4 + 4 = 11 bytes and each of the 35 pixels takes three, so the file must
    // be 116 bytes.
    EXPECT_EQ(image.size(), std::string("P6\n7 5\n255\n").size() + 7 * 5 * 3);
}

TEST_F(OutputFile, NestedDirectoriesAreCreatedAndOldContentReplaced) {
    // The old file is far longer than the new image, so bytes left over from it would show in the
    // size.
    scratch_.write("out/a/b/render.ppm", std::string(100000, 'x'));
    const auto result = render("out/a/b/render.ppm");
    ASSERT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(scratch_.read("out/a/b/render.ppm").size(), 11u + 7 * 5 * 3);
}

struct FailureCase {
    const char* what;
    const char* output;
    const char* error_line;
};

// The first two cases fail on the path itself; /dev/full can be opened but refuses writes with
// ENOSPC, so the third reaches the write.
const FailureCase kFailureCases[] = {
    {"output is a directory", "taken",
     "tavelorn_raytracer_error:Is a directory (os error 21)\n"},
    {"parent is a regular file", "plain/render.ppm",
     "tavelorn_raytracer_error:Not a directory (os error 20)\n"},
    {"device is full", "/dev/full",
     "tavelorn_raytracer_error:No space left on device (os error 28)\n"},
};

TEST_F(OutputFile, FailuresEndWithTheOsTextAndStatus2) {
    std::filesystem::create_directory(scratch_.path() / "taken");
    scratch_.write("plain", "x");
    for (const FailureCase& c : kFailureCases) {
        const auto result = render(c.output);
        EXPECT_EQ(result.exit_status, 2) << c.what;
        EXPECT_EQ(result.standard_error, c.error_line) << c.what;
    }
    // Checked once after all the runs: no partial file may appear in the directory, and the
    // regular file must keep its one byte.
    EXPECT_TRUE(std::filesystem::is_empty(scratch_.path() / "taken"));
    EXPECT_EQ(scratch_.read("plain"), "x");
}

}  // namespace
}  // namespace tavelorn::testing
