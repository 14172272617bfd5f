// stitch -o into what is not a plain file, and after a stitch that was killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tiles/tiles_e2e_harness.h"

namespace tavelorn::testing {
namespace {

using StitchEndToEndTest = TilesEndToEndTest;

TEST_F(StitchEndToEndTest, ASymbolicLinkKeepsPointingAtTheImage) {
    render_tiles(plan("2x2"));
    std::filesystem::create_directory(scratch.file("images"));
    std::filesystem::create_symlink("images/real.ppm", scratch.file("link.ppm"));
    const ProcessResult stitched =
        tiles({"stitch", manifest(), "-o", scratch.file("link.ppm")});
    ASSERT_EQ(stitched.exit_status, 0) << stitched.standard_error;
    EXPECT_TRUE(std::filesystem::is_symlink(scratch.file("link.ppm")));
    EXPECT_EQ(scratch.read("images/real.ppm"), full_render());
}

TEST_F(StitchEndToEndTest, AFifoIsWrittenNotReplaced) {
    render_tiles(plan("2x2"));
    const std::string fifo = scratch.file("pipe.ppm");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The image is far smaller than the pipe's buffer, so the stitch never waits for us.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const ProcessResult stitched = tiles({"stitch", manifest(), "-o", fifo});
    std::string image;
    char buffer[4096];
    for (ssize_t got; (got = ::read(reader, buffer, sizeof buffer)) > 0;)
        image.append(buffer, got);
    ::close(reader);
    ASSERT_EQ(stitched.exit_status, 0) << stitched.standard_error;
    EXPECT_EQ(std::filesystem::symlink_status(fifo).type(), std::filesystem::file_type::fifo);
    EXPECT_EQ(image, full_render());
}

TEST_F(StitchEndToEndTest, RemovesTheTemporaryFilesOfAKilledStitch) {
    render_tiles(plan("2x2"));
    // The id of a process that has ended, as a stitch killed with SIGKILL leaves it.
    const ProcessResult ended = run("/bin/sh", {"-c", "echo $$"});
    const std::string pid = lines_of(ended.standard_output).at(0);
    const std::string stray = ".full.ppm.tmp-" + pid + "-123456";
    scratch.write(stray, "P6\n41 31\n255\n");
    std::filesystem::last_write_time(
        scratch.file(stray),
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    const std::string foreign = ".full.ppm.notes";
    scratch.write(foreign, "kept");

    const ProcessResult stitched =
        tiles({"stitch", manifest(), "-o", scratch.file("full.ppm")});
    ASSERT_EQ(stitched.exit_status, 0) << stitched.standard_error;
    EXPECT_FALSE(scratch.exists(stray));
    EXPECT_TRUE(scratch.exists(foreign));
}

}  // namespace
}  // namespace tavelorn::testing
