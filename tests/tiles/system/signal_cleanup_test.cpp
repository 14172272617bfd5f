#include "tiles/system/signal_cleanup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/scratch_directory.h"

namespace tavelorn {
namespace {

// In a child process: a file to clean up, then the signal. The child must end by that
// signal with the file gone; the child's own wait is bounded, so the test never hangs.
TEST(SignalCleanup, RemovesTheFileAndEndsWithTheSignal) {
    const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    for (const int signal_number : kSignals) {
        testing::ScratchDirectory scratch;
        const std::string path = scratch.write(".full.ppm.tmp-1", "partial");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SignalCleanup cleanup;
            cleanup.remove_on_signal(path);
            kill(getpid(), signal_number);
            std::this_thread::sleep_for(std::chrono::seconds(10));
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << signal_number << " status " << status;
        EXPECT_EQ(WTERMSIG(status), signal_number);
        EXPECT_FALSE(scratch.exists(".full.ppm.tmp-1")) << signal_number;
    }
}

TEST(SignalCleanup, LeavesACommittedFileAlone) {
    testing::ScratchDirectory scratch;
    const std::string path = scratch.write("full.ppm", "done");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            SignalCleanup cleanup;
            cleanup.remove_on_signal(path);
            cleanup.forget();
        }
        // With the object gone the signal acts as usual.
        kill(getpid(), SIGTERM);
        std::this_thread::sleep_for(std::chrono::seconds(10));
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(scratch.exists("full.ppm"));
}

}  // namespace
}  // namespace tavelorn
