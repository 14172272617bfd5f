// The helper every end-to-end test waits through: its wait is bounded.
#include "support/run_binary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace tavelorn::testing {
namespace {

TEST(RunBinary, KillsAChildThatOutlivesItsTimeout) {
    RunSettings settings;
    settings.timeout = std::chrono::milliseconds(200);
    // The child would sleep for 30 seconds, so within the 200 ms limit only the helper can end it.
    const ProcessResult result = run_binary("/bin/sleep", {"30"}, settings);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.signal, SIGKILL);
    // A child ended by a signal has no exit code, which the helper reports as -1.
    EXPECT_EQ(result.exit_status, -1);
}

TEST(RunBinary, AChildThatEndsInTimeIsNotTimedOut) {
    // Different text on each stream and a nonzero status show that the three results are not mixed
    // up.
    const ProcessResult result =
        run_binary("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.standard_output, "out\n");
    EXPECT_EQ(result.standard_error, "err\n");
}

}  // namespace
}  // namespace tavelorn::testing
