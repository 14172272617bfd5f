/*
 * Checks replace_file on the kinds of target it may meet. Missing and regular files get new
 * content with no temporary file left beside them, symbolic links are followed and kept, devices
 * and FIFOs are written in place, and directories are refused. Two further groups cover creating a
 * file only where nothing exists and clearing temporary files left by earlier processes. Most
 * tests look at the directory or file type afterwards as well as the content.
 */
#include "base/replace_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

#include "support/scratch_directory.h"

namespace tavelorn {
namespace {

using testing::ScratchDirectory;
namespace fs = std::filesystem;

// The names in the directory, to show that no temporary file was left beside the target.
std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted to compare with a literal
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReplaceFile, ReplacesAMissingOrRegularFileWithoutLeavingATemporaryFile) {
    const ScratchDirectory scratch;
    // The first round starts without the directory "out" and so also covers its creation; the
    // second finds the file that the first round left.
    for (const auto durability : {Durability::kPlain, Durability::kSynced}) {
        ASSERT_TRUE(replace_file(scratch.file("out/image.ppm"), "first", durability));
        // Taken between the two writes, so it describes the newly created file and not its
        // replacement.
        const auto first_kind = fs::status(scratch.file("out/image.ppm")).type();
        ASSERT_TRUE(replace_file(scratch.file("out/image.ppm"), "second", durability));
        EXPECT_EQ(scratch.read("out/image.ppm"), "second");
        EXPECT_EQ(first_kind, fs::file_type::regular);
        EXPECT_EQ(names_in(scratch.path() / "out"), std::vector<std::string>{"image.ppm"});
    }
}

TEST(ReplaceFile, FollowsASymbolicLinkAndKeepsIt) {
    const ScratchDirectory scratch;
    scratch.write("real/data.txt", "old");
    fs::create_directories(scratch.path() / "links");
    // A chain of two links, the first relative to its own directory.
    fs::create_symlink(scratch.file("real/data.txt"), scratch.path() / "links/absolute");
    // A relative target is resolved from the directory holding the link, here "links", not from
    // the working directory.
    fs::create_symlink("absolute", scratch.path() / "links/relative");

    ASSERT_TRUE(replace_file(scratch.file("links/relative"), "new"));

    EXPECT_TRUE(fs::is_symlink(scratch.path() / "links/relative"));
    EXPECT_TRUE(fs::is_symlink(scratch.path() / "links/absolute"));
    EXPECT_EQ(scratch.read("real/data.txt"), "new");
    EXPECT_EQ(names_in(scratch.path() / "real"), std::vector<std::string>{"data.txt"});
}

// The relative target is created beside the link, and the link itself is not turned into a file.
TEST(ReplaceFile, ADanglingLinkGetsItsTargetCreated) {
    const ScratchDirectory scratch;
    fs::create_symlink("later.txt", scratch.path() / "link");
    ASSERT_TRUE(replace_file(scratch.file("link"), "made"));
    EXPECT_TRUE(fs::is_symlink(scratch.path() / "link"));
    EXPECT_EQ(scratch.read("later.txt"), "made");
}

// Renaming a temporary file over the device would put a regular file in its place; the type check
// would reveal that.
TEST(ReplaceFile, WritesACharacterDeviceInPlace) {
    ASSERT_TRUE(replace_file("/dev/null", "into the void"));
    struct stat info {};
    ASSERT_EQ(::lstat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << "/dev/null must stay a character device";
}

TEST(ReplaceFile, WritesAFifoInPlaceToItsReader) {
    const ScratchDirectory scratch;
    const std::string fifo = scratch.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened before the write, so that the writer finds a reader. Without O_NONBLOCK this open
    // would itself wait for a writer, and the test would hang on its only thread.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    const auto written = replace_file(fifo, "snapshot\n");
    ASSERT_TRUE(written) << written.error();

    pollfd wait_for{reader, POLLIN, 0};
    // A result of 1 means the descriptor is ready; 0 would be a timeout. The limit keeps a lost
    // write from blocking the test.
    ASSERT_EQ(::poll(&wait_for, 1, 5000), 1) << "nothing arrived within 5 s";
    char buffer[64] = {};
    const ssize_t got = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "snapshot\n");
    // Writing must not have swapped the FIFO for a regular file that happens to hold the same
    // text.
    EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
    EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"pipe"});
}

// Opening a FIFO for writing normally waits for a reader. Error 6 is what a non-blocking open
// gives instead, so a caller is not held up.
TEST(ReplaceFile, AFifoWithoutAReaderFailsAtOnceAndStays) {
    const ScratchDirectory scratch;
    const std::string fifo = scratch.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto written = replace_file(fifo, "nobody listens");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(),
              "cannot write " + fifo + ": No such device or address (os error 6)");
    EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
}

// Named directly or through a link, the directory is refused, and the message carries the path as
// given, not the link's target.
TEST(ReplaceFile, RefusesADirectory) {
    const ScratchDirectory scratch;
    fs::create_directories(scratch.path() / "folder");
    fs::create_symlink("folder", scratch.path() / "to-folder");
    for (const std::string name : {"folder", "to-folder"}) {
        const auto written = replace_file(scratch.file(name), "x");
        ASSERT_FALSE(written) << name;
        EXPECT_EQ(written.error(),
                  "cannot write " + scratch.file(name) + ": Is a directory (os error 21)");
    }
    EXPECT_TRUE(fs::is_directory(scratch.path() / "folder"));
    EXPECT_TRUE(fs::is_symlink(scratch.path() / "to-folder"));
}

TEST(CreateFileIfAbsent, NeverReplacesWhatIsThere) {
    const ScratchDirectory scratch;
    // The link points to nothing, yet its name is taken, so it counts as present and is not
    // followed to create "elsewhere".
    fs::create_symlink("elsewhere", scratch.path() / "link");
    // An occupied name gives the value false and not an error; true means that this call made the
    // file.
    EXPECT_EQ(create_file_if_absent(scratch.file("link"), "x"), false);
    EXPECT_EQ(create_file_if_absent(scratch.file("new"), "first", Durability::kSynced), true);
    EXPECT_EQ(create_file_if_absent(scratch.file("new"), "second"), false);
    EXPECT_EQ(scratch.read("new"), "first");
    EXPECT_EQ(names_in(scratch.path()), (std::vector<std::string>{"link", "new"}));
}

// The id of a process that has just ended.
pid_t ended_process() {
    const pid_t child = ::fork();
    // The child leaves through _exit, which skips the exit handlers and buffered output it
    // inherited from the test program.
    if (child == 0) ::_exit(0);
    // Waiting also reaps the child. Until then its id would still belong to a zombie and could
    // pass for a running process.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(RemoveStrayTemporaryFiles, RemovesOnlyOldTemporaryFilesOfThisTarget) {
    const ScratchDirectory scratch;
    const std::string gone = std::to_string(ended_process());
    const std::string live = "1";  // init always runs
    const auto now = fs::file_time_type::clock::now();
    struct Case {
        std::string name;
        std::chrono::seconds age;
        bool removed;
    };
    // The names have a leading dot, the target's name, a process id and a number. For an ended
    // process, 120 seconds is old enough for removal and 5 seconds is not; for a running one, 120
    // seconds is kept but 25 hours is removed. The last four rows are old enough, but belong to
    // another target, lack a numeric id, lack the dot, or are the target itself.
    const Case kCases[] = {
        {".full.ppm.tmp-" + gone + "-12345", std::chrono::seconds(120), true},
        {".full.ppm.tmp-" + gone + "-12346", std::chrono::seconds(5), false},
        {".full.ppm.tmp-" + live + "-12347", std::chrono::seconds(120), false},
        {".full.ppm.tmp-" + live + "-12348", std::chrono::hours(25), true},
        {".other.ppm.tmp-" + gone + "-12349", std::chrono::hours(25), false},
        {".full.ppm.tmp-x-1", std::chrono::hours(25), false},
        {"full.ppm.tmp-" + gone + "-1", std::chrono::hours(25), false},
        {"full.ppm", std::chrono::hours(25), false},
    };
    for (const Case& c : kCases) {
        scratch.write(c.name, "partial");
        // Set after the write, which would otherwise reset the file's time to the present.
        fs::last_write_time(scratch.path() / c.name, now - c.age);
    }
    remove_stray_temporary_files(scratch.file("full.ppm"));
    for (const Case& c : kCases) EXPECT_EQ(!scratch.exists(c.name), c.removed) << c.name;
}

}  // namespace
}  // namespace tavelorn
