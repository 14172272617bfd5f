// How the worker pool fails as seen from outside: a worker that fails while tracing or
// cannot be started ends the run as an internal failure (101), and an image too large
// to hold ends it with "out of memory" (2), with no image and no summary either way.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/os_error.h"
#include "e2e/e2e_support.h"
#include "support/run_binary.h"
#include "support/scratch_directory.h"

namespace tavelorn::testing {
namespace {

// Makes renders fail in different ways and checks the status, the message and the absence of
// results. The worker tests exist only when TAVELORN_FAULTS_BINARY is defined; they run that
// binary and name the fault in an environment variable. The out-of-memory test needs no injection,
// since its scenes ask for impossible sizes from the ordinary binary. Failing runs go through
// expect_no_result, which depends on their output path lying below "out".
constexpr const char* kScene =
    "camera = { width = 40 height = 30 } sphere = { x = 5 radius = 1 } plane = { z = -1 }";

class RenderFailureTest : public ::testing::Test {
  protected:
    void SetUp() override { scratch.write("scene.cfg", kScene); }

    // Call it only while no run in this scratch directory has succeeded: nothing removes "out"
    // between runs, so an earlier image would fail the last check. Searching for the renderer's
    // name, not the full summary pattern, also catches a summary with wrong values or a partial
    // one.
    void expect_no_result(const ProcessResult& run) const {
        EXPECT_EQ(run.standard_output, "");
        EXPECT_EQ(run.standard_error.find("tavelorn-raytracer-korvel"), std::string::npos)
            << "a summary line was printed: " << run.standard_error;
        EXPECT_FALSE(scratch.exists("out")) << "the output directory was created";
    }

    ScratchDirectory scratch;
};

#ifdef TAVELORN_FAULTS_BINARY

const std::string kFaultsBinary = TAVELORN_FAULTS_BINARY;

// The scene must already be in the scratch directory, which SetUp sees to. The image and progress
// paths are relative, so they land where the tests look for them.
ProcessResult run_with_fault(const ScratchDirectory& scratch, const std::string& fault,
                             const std::string& threads) {
    RunSettings settings;
    settings.working_directory = scratch.path();
    settings.environment["TAVELORN_TEST_FAULT"] = fault;
    return run_binary(
        kFaultsBinary,
        {"scene.cfg", "-o", "out/image.ppm", "--threads", threads, "--progress-file", "p.json"},
        settings);
}

// A control for the tests below: it shows that this binary can finish a render, so their failures
// can be put down to the fault.
TEST_F(RenderFailureTest, TheFaultBinaryRendersNormallyWithoutAFault) {
    const ProcessResult run = run_with_fault(scratch, "", "3");
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_TRUE(is_summary(run.standard_error, 3, 40, 30)) << run.standard_error;
    EXPECT_TRUE(scratch.exists("out/image.ppm"));
}

TEST_F(RenderFailureTest, AWorkerFailingWhileTracingStopsTheRenderer) {
    const ProcessResult run = run_with_fault(scratch, "row:5", "3");
    EXPECT_EQ(run.exit_status, 101);
    EXPECT_NE(run.standard_error.find("injected fault in row 5"), std::string::npos)
        << run.standard_error;
    EXPECT_NE(run.standard_error.find("renderer worker stopped"), std::string::npos)
        << run.standard_error;
    // The prefix belongs to errors that end with status 2, so its absence tells an internal
    // failure apart from an ordinary one.
    EXPECT_EQ(run.standard_error.find("tavelorn_raytracer_error:"), std::string::npos)
        << run.standard_error;
    expect_no_result(run);
    // The progress file keeps its last snapshot, which never reaches every row.
    const std::string progress = scratch.read("p.json");
    // One unit is one row, hence 30. The comma after the number makes the match exact, since 30
    // alone would also match the start of 300.
    EXPECT_NE(progress.find(R"("total_units":30,)"), std::string::npos) << progress;
    EXPECT_EQ(progress.find(R"("completed_units":30,)"), std::string::npos) << progress;
}

TEST_F(RenderFailureTest, AWorkerThatCannotBeStartedIsAnInternalFailure) {
    struct Case {
        const char* fault;
        const char* threads;
    };
    const Case kCases[] = {{"spawn:0", "1"}, {"spawn:2", "4"}};
    for (const Case& c : kCases) {
        const ProcessResult run = run_with_fault(scratch, c.fault, c.threads);
        EXPECT_EQ(run.exit_status, 101) << c.fault;
        // EAGAIN is the error the system gives when it lacks the resources for another thread; the
        // expected text is built from the code, not written out.
        EXPECT_NE(run.standard_error.find("failed to spawn thread: " + os_error_text(EAGAIN)),
                  std::string::npos)
            << c.fault << ": " << run.standard_error;
        EXPECT_EQ(run.standard_error.find("tavelorn_raytracer_error:"), std::string::npos)
            << run.standard_error;
        expect_no_result(run);
        EXPECT_FALSE(scratch.exists("p.json")) << "progress is reported only once all started";
    }
}

#endif  // TAVELORN_FAULTS_BINARY

TEST_F(RenderFailureTest, AnImageTooLargeToHoldIsOutOfMemory) {
    // The first needs 3e24 bytes, far above 2^64 (about 1.8e19), and the second about 1.4e19, just
    // below it. One tests the size arithmetic and the other the allocation, and both must end in
    // the same line.
    const char* const kScenes[] = {
        // rows x columns x 3 does not fit in 64 bits
        "camera = { width = 1e12 height = 1e12 }",
        // it fits, but no memory holds 2^62 x 3 bytes
        "camera = { width = 2147483648 height = 2147483648 }",
    };
    for (const char* scene : kScenes) {
        scratch.write("huge.cfg", scene);
        RunSettings settings;
        settings.working_directory = scratch.path();
        const ProcessResult run = run_binary(
            kBinary, {"huge.cfg", "-o", "out/image.ppm", "--progress-file", "p.json"},
            settings);
        EXPECT_EQ(run.exit_status, 2) << scene;
        EXPECT_EQ(run.standard_error, "tavelorn_raytracer_error:out of memory\n") << scene;
        expect_no_result(run);
        // With no progress file either, the run must have failed before reporting any progress.
        EXPECT_FALSE(scratch.exists("p.json")) << scene;
    }
}

}  // namespace
}  // namespace tavelorn::testing
