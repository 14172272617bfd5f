// The worker pool seen from outside: the image bytes, its size and the "threads" of the
// summary for every way of choosing the workers and the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/threads.h"
#include "e2e/e2e_support.h"
#include "support/run_binary.h"
#include "support/scratch_directory.h"

namespace tavelorn::testing {
namespace {

// Renders one fixed scene with varying worker counts and windows and compares the results byte for
// byte. Tests call render, which clears the previous image, runs the binary in the scratch
// directory and returns the process result with the image, if one was written. A whole-image
// render serves as the standard: other worker counts must reproduce it, and a window must equal
// the part that crop cuts from it.
constexpr std::uint64_t kWidth = 40;
constexpr std::uint64_t kHeight = 30;
// This header, kWidth, kHeight and the camera in kScene state the same size and must change
// together, because expected sizes and pixel offsets are computed from them.
constexpr const char* kHeader = "P6\n40 30\n255\n";
constexpr const char* kScene =
    "camera = { width = 40 height = 30 }\n"
    "sphere = { x = 5 radius = 1 r = 230 g = 60 b = 60 }\n"
    "sphere = { x = 6 y = 1.5 z = 0.5 radius = 0.7 reflection = 0.6 }\n"
    "plane = { z = -1 }\n"
    "point = { x = -2 z = 4 intensity = 300 }\n";

struct Render {
    ProcessResult process;
    // Empty when the run left no file, which is different from a file without pixels.
    std::optional<std::string> image;
};

class RenderPoolTest : public ::testing::Test {
  protected:
    void SetUp() override { scratch.write("scene.cfg", kScene); }

    Render render(std::vector<std::string> options, RunSettings settings = {}) const {
        std::vector<std::string> args{"scene.cfg", "-o", "out/image.ppm"};
        args.insert(args.end(), options.begin(), options.end());
        settings.working_directory = scratch.path();
        // Without this, a run that wrote nothing would return the previous run's image as its own.
        // Removing a file that does not exist is not an error, so the first call needs no special
        // case.
        std::filesystem::remove(scratch.path() / "out" / "image.ppm");  // from an earlier run
        Render result{run_binary(kBinary, args, settings), std::nullopt};
        if (scratch.exists("out/image.ppm")) result.image = scratch.read("out/image.ppm");
        return result;
    }

    ScratchDirectory scratch;
};

// The pixel bytes of a window cut from the whole image.
std::string crop(const std::string& whole_pixels, std::uint64_t x0, std::uint64_t x1,
                 std::uint64_t y0, std::uint64_t y1) {
    std::string pixels;
    for (std::uint64_t y = y0; y < y1; ++y) {
        // Pixels take three bytes and rows follow each other without padding. For x 5 to 25 and y
        // 3, the copy starts at (3 * 40 + 5) * 3 = 375 and takes 60 bytes. The ends are exclusive,
        // and x1 must not be below x0, or the unsigned length would wrap.
        pixels += whole_pixels.substr((y * kWidth + x0) * 3, (x1 - x0) * 3);
    }
    return pixels;
}

TEST_F(RenderPoolTest, ImagesAreByteIdenticalWhateverTheWorkerCount) {
    const Render reference = render({"--threads", "1"});
    ASSERT_EQ(reference.process.exit_status, 0) << reference.process.standard_error;
    ASSERT_TRUE(reference.image);
    const std::string& image = *reference.image;
    // The size and header are established before the pixels are cut out and before this image
    // becomes the standard for the other runs.
    ASSERT_EQ(image.size(), std::string(kHeader).size() + kWidth * kHeight * 3);
    ASSERT_EQ(image.substr(0, std::string(kHeader).size()), kHeader);
    // The scene is not a flat colour, so rows put in the wrong place would show.
    const std::string pixels = image.substr(std::string(kHeader).size());
    EXPECT_NE(pixels.substr(0, kWidth * 3), pixels.substr((kHeight - 1) * kWidth * 3));

    struct Case {
        std::vector<std::string> options;
        std::optional<std::string> environment;
        std::uint64_t threads;
    };
    const Case kCases[] = {
        {{"--threads", "2"}, std::nullopt, 2},
        {{"--threads", "3"}, std::nullopt, 3},
        {{"--threads", "8"}, std::nullopt, 8},
        {{}, "5", 5},
    };
    for (const Case& c : kCases) {
        RunSettings settings;
        settings.environment["TAVELORN_RAYTRACER_THREADS"] = c.environment;
        const Render run = render(c.options, settings);
        EXPECT_EQ(run.process.exit_status, 0) << c.threads;
        EXPECT_TRUE(is_summary(run.process.standard_error, c.threads, kWidth, kHeight))
            << run.process.standard_error;
        // An absent image compares unequal to any string, so a run that wrote no file fails here
        // as well.
        EXPECT_EQ(run.image, image) << c.threads << " workers";
    }
}

TEST_F(RenderPoolTest, AWindowIsTheSameCropOfTheWholeImage) {
    const Render whole = render({"--threads", "2"});
    ASSERT_EQ(whole.process.exit_status, 0) << whole.process.standard_error;
    ASSERT_TRUE(whole.image);
    const std::string whole_pixels = whole.image->substr(std::string(kHeader).size());

    const Render window = render({"--x-start", "5", "--x-end", "25", "--y-start", "3",
                                  "--y-end", "20", "--threads", "3"});
    ASSERT_EQ(window.process.exit_status, 0) << window.process.standard_error;
    // The end options are exclusive, so the window has 25 - 5 = 20 columns and 20 - 3 = 17 rows,
    // and the summary reports these instead of the full size.
    EXPECT_TRUE(is_summary(window.process.standard_error, 3, 20, 17))
        << window.process.standard_error;
    EXPECT_EQ(window.image, "P6\n20 17\n255\n" + crop(whole_pixels, 5, 25, 3, 20));
}

TEST_F(RenderPoolTest, EmptyWindowsWriteAHeaderOnlyImage) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* image;
        std::uint64_t threads, width, height;
    };
    // Workers are limited by rows but never fall below one: four requested for no rows become one,
    // while two requested for 30 rows of no columns stay two. A start past the image or an end
    // before the start gives an empty window, not an error.
    const Case kCases[] = {
        {"no rows",
         {"--y-start", "10", "--y-end", "10", "--threads", "4"},
         "P6\n40 0\n255\n",
         1,
         40,
         0},
        {"start beyond the image", {"--y-start", "99"}, "P6\n40 0\n255\n", 1, 40, 0},
        {"no columns",
         {"--x-start", "10", "--x-end", "5", "--threads", "2"},
         "P6\n0 30\n255\n",
         2,
         0,
         30},
    };
    for (const Case& c : kCases) {
        const Render run = render(c.options);
        EXPECT_EQ(run.process.exit_status, 0) << c.name;
        EXPECT_TRUE(is_summary(run.process.standard_error, c.threads, c.width, c.height))
            << c.name << ": " << run.process.standard_error;
        EXPECT_EQ(run.image, c.image) << c.name;
    }
}

TEST_F(RenderPoolTest, SixteenRequestedWorkersForThreeRowsAreThree) {
    // The limit is the window's row count, not the image's: 16 is below the 30 rows of the whole
    // image but above the 3 rendered here.
    const Render run = render({"--y-end", "3", "--threads", "16"});
    EXPECT_EQ(run.process.exit_status, 0);
    EXPECT_TRUE(is_summary(run.process.standard_error, 3, kWidth, 3))
        << run.process.standard_error;
}

TEST_F(RenderPoolTest, WorkerCountComesFromTheOptionThenTheVariableThenTheProcessors) {
    // The default is subject to the same row limit, so a machine with 64 processors would be
    // expected to report 30.
    const std::uint64_t processors =
        std::min<std::uint64_t>(available_processor_count(), kHeight);
    struct Case {
        std::vector<std::string> options;
        std::optional<std::string> environment;
        std::uint64_t threads;
    };
    // A number that parses is used and then brought into range: 0 becomes 1 and 500 becomes 30.
    // Text that does not parse counts as not given, including a leading space, trailing letters,
    // an invalid byte and 2^64, which is one too large for 64 bits. So option 0 still beats the
    // variable and gives 1, while option x gives way to the variable's 2.
    const Case kCases[] = {
        {{}, std::nullopt, processors},
        {{}, "+4", 4},
        {{}, "0", 1},
        {{}, "500", kHeight},
        {{}, "12abc", processors},
        {{}, " 4", processors},
        {{}, "18446744073709551616", processors},
        {{}, "4\xff", processors},
        {{"--threads", "3"}, "12", 3},
        {{"--threads", "0"}, "12", 1},
        {{"--threads", "x"}, "2", 2},
    };
    for (const Case& c : kCases) {
        // Settings are built anew for each case, so no value carries over from the case before.
        RunSettings settings;
        settings.environment["TAVELORN_RAYTRACER_THREADS"] = c.environment;
        const Render run = render(c.options, settings);
        EXPECT_EQ(run.process.exit_status, 0);
        EXPECT_TRUE(is_summary(run.process.standard_error, c.threads, kWidth, kHeight))
            << c.environment.value_or("(unset)") << ": " << run.process.standard_error;
    }
}

}  // namespace
}  // namespace tavelorn::testing
