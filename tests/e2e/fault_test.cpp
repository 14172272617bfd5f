// Hostile scene files seen from outside: each run ends with the exact status and final line,
// leaves exactly the expected files on disk, and never crashes, however large, deep or
// broken the input is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/os_error.h"
#include "e2e/e2e_support.h"
#include "support/run_binary.h"
#include "support/scratch_directory.h"

namespace tavelorn::testing {
namespace {

constexpr const char* kErrorPrefix = "tavelorn_raytracer_error:";
constexpr const char* kCamera = "camera = { width = 8 height = 6 }\n";
// Nesting far deeper than any recursive parser's stack would survive.
constexpr std::size_t kDepth = 100000;
// Junk larger than any buffer a reader might assume.
constexpr std::size_t kJunkBytes = 8 * 1024 * 1024;

std::vector<std::string> entries_below(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        names.push_back(std::filesystem::relative(entry.path(), directory).string());
    }
    std::ranges::sort(names);
    return names;
}

std::string repeated(const std::string& piece, std::size_t count) {
    std::string text;
    text.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) text += piece;
    return text;
}

// Deterministic bytes drawn from an alphabet; the same seed gives the same junk.
std::string junk(std::string_view alphabet, std::size_t size, std::uint64_t seed) {
    std::string text(size, ' ');
    std::uint64_t state = seed;
    for (char& c : text) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        c = alphabet[(state >> 33) % alphabet.size()];
    }
    return text;
}

// Every byte value except those that are UTF-8 on their own.
std::string binary_alphabet() {
    std::string bytes;
    for (int b = 0x80; b <= 0xFF; ++b) bytes += static_cast<char>(b);
    return bytes + "{}=:;x1";
}

// Letters without "e" and "o", so that no block keyword can ever form, with every mark,
// digits, signs and separators: words, marks and unclosed braces galore, but no block.
constexpr std::string_view kTextJunkAlphabet =
    "abcdfghijklmnpqrstuvwxyzABCDFGHIJKLMNPQRSTUVWXYZ0123456789._+-{}=:; \t\n#/,\"";

class FaultTest : public ::testing::Test {
  protected:
    ProcessResult render(const std::string& scene_path) const {
        RunSettings settings;
        settings.working_directory = scratch.path();
        return run_binary(kBinary,
                          {scene_path, "-o", "out/deep/image.ppm", "--progress-file",
                           "status/p.json", "--threads", "3"},
                          settings);
    }

    // The image bytes a plain scene renders to, rendered in a scratch directory of its own.
    static std::string reference_image(const std::string& scene) {
        ScratchDirectory own;
        own.write("plain.cfg", scene);
        RunSettings settings;
        settings.working_directory = own.path();
        const ProcessResult run =
            run_binary(kBinary, {"plain.cfg", "-o", "plain.ppm", "--threads", "1"}, settings);
        EXPECT_EQ(run.exit_status, 0) << run.standard_error;
        return own.exists("plain.ppm") ? own.read("plain.ppm") : std::string();
    }

    void expect_failure_leaves_nothing(const ProcessResult& run, const std::string& message,
                                       const std::vector<std::string>& entries) const {
        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.standard_error, kErrorPrefix + message + "\n");
        EXPECT_EQ(run.standard_output, "");
        EXPECT_EQ(entries_below(scratch.path()), entries);
    }

    ScratchDirectory scratch;
};

TEST_F(FaultTest, ASceneFileThatIsADirectoryFailsWithTheOsText) {
    std::filesystem::create_directory(scratch.path() / "scene.cfg");
    const ProcessResult run = render("scene.cfg");
    expect_failure_leaves_nothing(run, os_error_text(EISDIR), {"scene.cfg"});
}

TEST_F(FaultTest, AnImageTooLargeForMemoryIsOutOfMemoryAndWritesNothing) {
    struct Case {
        const char* what;
        const char* scene;
    };
    // Both sizes saturate at 2^64 - 1 pixels; no window option narrows them.
    const Case kCases[] = {
        {"both sides 1e300", "camera = { width = 1e300 height = 1e300 }"},
        {"one row of 2^64 - 1 pixels", "camera = { width = inf height = 1 }"},
        {"one column of 2^64 - 1 rows", "camera = { width = 1 height = 1e300 }"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        scratch.write("scene.cfg", c.scene);
        const ProcessResult run = render("scene.cfg");
        expect_failure_leaves_nothing(run, "out of memory", {"scene.cfg"});
    }
}

TEST_F(FaultTest, MegabytesOfJunkAreReadLikeAnyScene) {
    // Text junk holds no block, so only the camera that follows it counts.
    scratch.write("text.cfg", junk(kTextJunkAlphabet, kJunkBytes, 7) + "\n" + kCamera);
    const ProcessResult run = render("text.cfg");
    ASSERT_EQ(run.exit_status, 0) << run.standard_error;
    EXPECT_TRUE(is_summary(run.standard_error, 3, 8, 6)) << run.standard_error;
    EXPECT_EQ(scratch.read("out/deep/image.ppm"), reference_image(kCamera));
}

TEST_F(FaultTest, MegabytesOfInvalidUtf8AreRejectedWholesale) {
    struct Case {
        const char* what;
        std::string scene;
    };
    const Case kCases[] = {
        {"binary junk", junk(binary_alphabet(), kJunkBytes, 11)},
        // One bad byte at the very end of a valid scene behind megabytes of valid text.
        {"one bad last byte", kCamera + junk(kTextJunkAlphabet, kJunkBytes, 13) + "\xC0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        scratch.write("junk.cfg", c.scene);
        const ProcessResult run = render("junk.cfg");
        expect_failure_leaves_nothing(run, "stream did not contain valid UTF-8", {"junk.cfg"});
    }
}

TEST_F(FaultTest, BracesNestedAHundredThousandDeepNeverOverflowTheStack) {
    struct Case {
        const char* what;
        std::string deep;
        std::string flat;  // the scene the deep one must render like
    };
    const std::string open = repeated("{ ", kDepth);
    const std::string close = repeated("} ", kDepth);
    const Case kCases[] = {
        {"fields at the bottom of a deep sphere",
         "sphere = " + open + "x = 5 radius = 2 " + close, "sphere = { x = 5 radius = 2 }"},
        {"a sphere that never closes", "sphere = " + open + "x = 5 radius = 2", ""},
        // The same keyword nested in itself counts once; another keyword inside counts too.
        {"spheres and planes nested in turn",
         repeated("sphere = { plane = { ", kDepth / 2) + close + "sphere = { x = 5 }",
         "sphere = { } sphere = { x = 5 } plane = { }"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        scratch.write("deep.cfg", kCamera + c.deep);
        const ProcessResult run = render("deep.cfg");
        EXPECT_EQ(run.signal, 0);
        ASSERT_EQ(run.exit_status, 0) << run.standard_error;
        EXPECT_TRUE(is_summary(run.standard_error, 3, 8, 6)) << run.standard_error;
        EXPECT_EQ(scratch.read("out/deep/image.ppm"), reference_image(kCamera + c.flat));
    }
}

}  // namespace
}  // namespace tavelorn::testing
