/*
 * Writes images into scratch directories and compares the files byte for byte with a header
 * followed by the pixels. The writer returns either an open file or an error text, so each test
 * checks the result before it reads the file back or looks at the message. The failure cases
 * provoke real operating system errors through the path alone, with valid pixel data.
 */
#include "image/ppm_writer.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/scratch_directory.h"

namespace tavelorn {
namespace {

using testing::ScratchDirectory;

// The bytes run 7, 38, 69 and so on, wrapping at 256. As 31 is odd, 256 bytes in a row are all
// different, so shifted or lost pixels show up.
std::vector<std::uint8_t> pattern(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
    return bytes;
}

struct SizeCase {
    std::uint64_t width;
    std::uint64_t height;
    const char* header;
};

const SizeCase kSizeCases[] = {
    {320, 200, "P6\n320 200\n255\n"},
    {1, 1, "P6\n1 1\n255\n"},
    {0, 10, "P6\n0 10\n255\n"},
    {10, 0, "P6\n10 0\n255\n"},
};

TEST(WritePpm, HeaderThenPixelsUnchanged) {
    for (const SizeCase& c : kSizeCases) {
        const ScratchDirectory scratch;
        // Three bytes per pixel; a zero width or height gives an empty buffer, and the file must
        // then hold the header alone.
        const auto pixels = pattern(c.width * c.height * 3);
        const auto file = write_ppm(scratch.file("image.ppm"), pixels, c.width, c.height);
        ASSERT_TRUE(file) << file.error();
        std::string expected = c.header;
        expected.append(pixels.begin(), pixels.end());
        EXPECT_EQ(scratch.read("image.ppm"), expected) << c.width << "x" << c.height;
    }
}

TEST(WritePpm, LeavesTheFileOpenForTheCaller) {
    const ScratchDirectory scratch;
    const auto file = write_ppm(scratch.file("image.ppm"), pattern(3), 1, 1);
    ASSERT_TRUE(file);
    EXPECT_TRUE(file->is_open());
}

TEST(WritePpm, TruncatesALongerExistingFile) {
    const ScratchDirectory scratch;
    const std::string path = scratch.write("image.ppm", std::string(10000, 'z'));
    ASSERT_TRUE(write_ppm(path, pattern(6), 2, 1));
    // The new content is 11 + 6 = 17 bytes, so any remainder of the 10000 old ones would show in
    // the size.
    EXPECT_EQ(scratch.read("image.ppm").size(), std::string("P6\n2 1\n255\n").size() + 6);
}

TEST(WritePpm, CreatesMissingDirectories) {
    const ScratchDirectory scratch;
    ASSERT_TRUE(write_ppm(scratch.file("out/a/b/render.ppm"), pattern(3), 1, 1));
    EXPECT_TRUE(scratch.exists("out/a/b/render.ppm"));
}

struct FailureCase {
    const char* what;
    // A function rather than a string, because the path depends on a scratch directory that exists
    // only while its case runs. It also creates whatever makes the write fail.
    std::string (*path)(const ScratchDirectory&);
    const char* message;
};

// The messages hold Linux error texts and numbers, and `/dev/full` is a Linux device that fails
// every write with error 28.
const FailureCase kFailureCases[] = {
    {"path is a directory",
     [](const ScratchDirectory& s) {
         std::filesystem::create_directory(s.path() / "dir");
         return s.file("dir");
     },
     "Is a directory (os error 21)"},
    {"parent is a regular file",
     [](const ScratchDirectory& s) { return s.write("plain", "x") + "/render.ppm"; },
     "Not a directory (os error 20)"},
    {"device is full", [](const ScratchDirectory&) { return std::string("/dev/full"); },
     "No space left on device (os error 28)"},
    {"missing directory below a file",
     [](const ScratchDirectory& s) { return s.write("plain", "x") + "/sub/render.ppm"; },
     "Not a directory (os error 20)"},
};

TEST(WritePpm, FailuresCarryTheOsText) {
    for (const FailureCase& c : kFailureCases) {
        const ScratchDirectory scratch;
        // A 2 by 2 image needs exactly these 12 bytes, so the path is the only cause of failure.
        const auto file = write_ppm(c.path(scratch), pattern(12), 2, 2);
        ASSERT_FALSE(file) << c.what;
        EXPECT_EQ(file.error(), c.message) << c.what;
    }
}

TEST(WritePpm, HeaderOnlyImageWritesNoPixelRequest) {
    // /dev/full accepts nothing, so only a header write is attempted and fails.
    const auto file = write_ppm("/dev/full", {}, 0, 0);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "No space left on device (os error 28)");
}

}  // namespace
}  // namespace tavelorn
