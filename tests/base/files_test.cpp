/*
 * Exercises the file helpers against real files, directories, a pipe and a device, mostly inside a
 * scratch directory made anew for each test. Failures are compared with the full system text and
 * code, so these expectations hold for Linux error numbers and English messages.
 */
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "support/scratch_directory.h"

namespace tavelorn {
namespace {

using testing::ScratchDirectory;

// A bare name has an empty parent, while a file directly under the root keeps the slash, so the
// two cases stay distinct.
TEST(ParentDirectory, IsThePathWithoutItsLastComponent) {
    EXPECT_EQ(parent_directory("render.ppm"), "");
    EXPECT_EQ(parent_directory("out/a/b/render.ppm"), "out/a/b");
    EXPECT_EQ(parent_directory("/render.ppm"), "/");
}

TEST(CreateParentDirectories, CreatesTheWholeChain) {
    const ScratchDirectory scratch;
    ASSERT_TRUE(create_parent_directories(scratch.file("a/b/c/file")));
    EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / "a/b/c"));
    EXPECT_TRUE(create_parent_directories(scratch.file("a/b/c/file"))) << "existing is fine";
}

// The chain cannot pass through "plain", which is a file, so creating "sub" below it fails.
TEST(CreateParentDirectories, ThroughARegularFileFails) {
    const ScratchDirectory scratch;
    scratch.write("plain", "x");
    const auto created = create_parent_directories(scratch.file("plain/sub/file"));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "Not a directory (os error 20)");
}

TEST(ReadSome, ReadsAFileInPiecesAndTellsItsSize) {
    const ScratchDirectory scratch;
    const std::string path = scratch.write("ten", "0123456789");
    auto file = open_read_only(path);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file_size_hint(file->fd()), 10u);
    std::string read;
    // Smaller than the file, so that its ten bytes need several reads; a result of 0 then marks
    // the end.
    char buffer[4];
    for (;;) {
        const auto got = read_some(file->fd(), buffer);
        ASSERT_TRUE(got) << got.error();
        if (*got == 0) break;
        read.append(buffer, *got);
    }
    EXPECT_EQ(read, "0123456789");
}

TEST(ReadSome, ReportsTheSystemTextForADirectory) {
    const ScratchDirectory scratch;
    // Opening a directory for reading succeeds on Linux; the error comes only with the first read.
    auto file = open_read_only(scratch.path().string());
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file_size_hint(file->fd()), 0u) << "a directory has no size to plan for";
    char buffer[16];
    const auto got = read_some(file->fd(), buffer);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Is a directory (os error 21)");
}

TEST(OpenReadOnly, MissingFileGivesTheSystemText) {
    const ScratchDirectory scratch;
    const auto file = open_read_only(scratch.file("absent"));
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "No such file or directory (os error 2)");
}

TEST(ReadWholeFile, ReadsEveryByte) {
    const ScratchDirectory scratch;
    std::string content(300000, 'x');
    // A zero byte in the middle shows that the length is carried along and the content is not cut
    // as a C string.
    content[123456] = '\0';
    const auto read = read_whole_file(scratch.write("big", content));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, content);
}

TEST(ReadWholeFile, ReportsOsErrors) {
    const ScratchDirectory scratch;
    EXPECT_EQ(read_whole_file(scratch.file("missing")).error(),
              "No such file or directory (os error 2)");
    EXPECT_EQ(read_whole_file(scratch.path().string()).error(), "Is a directory (os error 21)");
}

TEST(WriteAll, DiskFullIsAnOsError) {
    // This device opens normally but fails each write with "no space", which gives a full disk
    // without filling one.
    auto full = open_for_writing("/dev/full");
    ASSERT_TRUE(full);
    const std::vector<std::uint8_t> bytes(10, 1);
    EXPECT_EQ(write_all(full->fd(), bytes).error(), "No space left on device (os error 28)");
}

TEST(WriteAll, ContinuesAfterPartialWrites) {
    // A pipe accepts at most its capacity per write; a reader thread drains it.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The handles take over both descriptors; the raw numbers are not closed by hand.
    const FileHandle read_end(fds[0]);
    FileHandle write_end(fds[1]);
    // One mebibyte is well above the usual 64 KiB capacity of a Linux pipe, so the data cannot fit
    // at once and the writer depends on the reader.
    std::vector<std::uint8_t> bytes(1 << 20);
    // The pattern runs through all 256 byte values before it repeats, so most lost or shifted
    // stretches show in the comparison.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    std::vector<std::uint8_t> received;
    std::thread reader([&] {
        std::uint8_t buffer[4096];
        ssize_t got;
        while ((got = ::read(read_end.fd(), buffer, sizeof buffer)) > 0) {
            received.insert(received.end(), buffer, buffer + got);
        }
    });
    // An expectation rather than an assertion: returning early would destroy a thread that is
    // still joinable, which ends the program.
    EXPECT_TRUE(write_all(write_end.fd(), bytes));
    // The reader sees the end of the data only when the write end is closed. Joining before this
    // would wait forever.
    write_end.close();
    reader.join();
    // Read only after the join, so the vector needs no lock.
    EXPECT_EQ(received, bytes);
}

TEST(OpenForWriting, TruncatesAnExistingFile) {
    const ScratchDirectory scratch;
    // Longer than the new text, so a missing truncation would leave a visible tail.
    const std::string path = scratch.write("f", "a much longer old content");
    {
        auto file = open_for_writing(path);
        ASSERT_TRUE(file);
        ASSERT_TRUE(write_all(file->fd(), std::string_view("new")));
    }
    EXPECT_EQ(scratch.read("f"), "new");
}

TEST(RenamePath, ReplacesTheTarget) {
    const ScratchDirectory scratch;
    const std::string from = scratch.write("tmp", "fresh");
    const std::string to = scratch.write("target", "stale");
    ASSERT_TRUE(rename_path(from, to));
    EXPECT_EQ(scratch.read("target"), "fresh");
    EXPECT_FALSE(scratch.exists("tmp"));
}

}  // namespace
}  // namespace tavelorn
