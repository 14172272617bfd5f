#include "render/render_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/os_error.h"
#include "base/threads.h"
#include "support/scratch_directory.h"
#include "trace/picture/camera.h"
#include "trace/picture/reference_trace.h"

namespace tavelorn {
namespace {

constexpr auto kNone = std::nullopt;

// A sphere with a highlight and a reflection over a mirroring floor, so that rows differ
// in cost and every pixel in colour.
SharedScene test_scene(std::uint64_t width, std::uint64_t height) {
    auto scene = std::make_shared<Scene>();
    scene->camera.width = width;
    scene->camera.height = height;
    scene->spheres.push_back(Sphere{{5.0, 0.0, 0.0}, 1.0, {{0.9, 0.2, 0.2}, 0.3, 0.65, 72.0}});
    scene->spheres.push_back(Sphere{{6.0, 1.5, 0.5}, 0.7, {{0.2, 0.9, 0.2}, 0.5, 0.65, 72.0}});
    scene->planes.push_back(Plane{{0.0, 0.0, -1.0}, {0.0, 0.0, 1.0}, {{0.8, 0.8, 0.8}, 0.12}});
    scene->lights.push_back(PointLight{{-2.0, 0.0, 4.0}, 300.0, {1.0, 1.0, 1.0}});
    return scene;
}

// Leaving out all four bounds makes make_render_window cover the image, here columns 0 to 24 and
// 18 rows for the fixture's scene.
RenderWindow whole_image(const Scene& scene) {
    return make_render_window(scene.camera.width, scene.camera.height, kNone, kNone, kNone,
                              kNone);
}

std::vector<std::uint8_t> bytes_of(const RenderOutput& output) {
    const auto bytes = output.frame.bytes();
    return {bytes.begin(), bytes.end()};
}

// Starts real worker threads and counts the starts.
struct CountingStarter {
    // The count sits behind a shared pointer, so the copy captured by the hook and this member see
    // the same number, and the hook stays usable if it outlives the starter.
    std::shared_ptr<std::atomic<int>> starts = std::make_shared<std::atomic<int>>(0);

    RenderHooks hooks() const {
        RenderHooks hooks;
        hooks.start_worker = [starts = starts](std::function<void()> body) {
            // Counted before the thread is started, so the number is that of attempts.
            ++*starts;
            return start_detached_thread(std::move(body), 2 * 1024 * 1024);
        };
        return hooks;
    }
};

class RenderRowsTest : public ::testing::Test {
  protected:
    SharedScene scene = test_scene(24, 18);
    ProgressReporter silent{kNone};
};

TEST_F(RenderRowsTest, EveryPixelLandsAtItsOwnOffset) {
    const auto output = render_rows(scene, whole_image(*scene), 3, silent);
    ASSERT_TRUE(output);
    const CameraValues values = make_camera_values(scene->camera);
    std::vector<std::uint8_t> expected;
    // Rows form the outer loop because the frame is stored row by row with three bytes a pixel.
    // Pixel x = 5, y = 3 therefore begins at byte (3 * 24 + 5) * 3 = 231.
    for (std::uint64_t y = 0; y < 18; ++y) {
        for (std::uint64_t x = 0; x < 24; ++x) {
            const Vec3 colour = trace(*scene, primary_ray(scene->camera, values, x, y), 0);
            expected.push_back(channel_to_byte(colour.x));
            expected.push_back(channel_to_byte(colour.y));
            expected.push_back(channel_to_byte(colour.z));
        }
    }
    EXPECT_EQ(bytes_of(*output), expected);
    EXPECT_EQ(output->worker_count, 3u);
}

TEST_F(RenderRowsTest, BytesDoNotDependOnTheWorkerCountOrTheArrivalOrder) {
    const auto reference = render_rows(scene, whole_image(*scene), 1, silent);
    ASSERT_TRUE(reference);
    // Each count is below the 18 rows, so the cap on workers does not reduce it and the runs
    // really differ from the single-worker reference.
    for (const std::uint64_t threads : {2, 3, 8}) {
        const auto output = render_rows(scene, whole_image(*scene), threads, silent);
        ASSERT_TRUE(output);
        EXPECT_EQ(bytes_of(*output), bytes_of(*reference)) << threads << " workers";
    }
    // A slow first row arrives last.
    RenderHooks slow_first_row;
    // While one worker sleeps on row 0, the other three can take the remaining 17 rows. A frame
    // filled in order of arrival would then hold row 0 in the wrong place.
    slow_first_row.before_row = [](std::uint64_t row) {
        if (row == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    const auto output = render_rows(scene, whole_image(*scene), 4, silent, slow_first_row);
    ASSERT_TRUE(output);
    EXPECT_EQ(bytes_of(*output), bytes_of(*reference));
}

TEST_F(RenderRowsTest, AWindowIsTheSameCropOfTheWholeImage) {
    const auto whole = render_rows(scene, whole_image(*scene), 2, silent);
    ASSERT_TRUE(whole);
    // Columns 5 to 19 and rows 3 to 11 exclude their ends, which leaves 14 columns and 8 rows, or
    // 336 bytes.
    const RenderWindow window = make_render_window(24, 18, 5, 19, 3, 11);
    const auto cropped = render_rows(scene, window, 3, silent);
    ASSERT_TRUE(cropped);
    std::vector<std::uint8_t> expected;
    const auto all = whole->frame.bytes();
    for (std::uint64_t y = 3; y < 11; ++y) {
        // For y = 3 the slice starts at byte 231 of the whole frame and is 14 * 3 = 42 bytes long.
        // The rest of that image row must not appear in the crop.
        const auto row = all.subspan((y * 24 + 5) * 3, (19 - 5) * 3);
        expected.insert(expected.end(), row.begin(), row.end());
    }
    EXPECT_EQ(bytes_of(*cropped), expected);
}

TEST_F(RenderRowsTest, NeverStartsMoreWorkersThanRows) {
    const CountingStarter starter;
    // Sixteen workers are requested for rows 0 to 3, so three are expected. The reported count and
    // the number of thread starts are checked separately, since one could be right without the
    // other.
    const auto output = render_rows(scene, make_render_window(24, 18, kNone, kNone, 0, 3), 16,
                                    silent, starter.hooks());
    ASSERT_TRUE(output);
    EXPECT_EQ(output->worker_count, 3u);
    EXPECT_EQ(*starter.starts, 3);
}

TEST_F(RenderRowsTest, AnEmptyWindowStartsOneWorkerAndReportsOnce) {
    testing::ScratchDirectory scratch;
    int clock_readings = 0;
    // The clock captures a local by reference and counts in a plain int, so the counter is
    // declared before the reporter and the readings must not overlap.
    ProgressReporter reporter(scratch.file("p.json"), [&] {
        ++clock_readings;
        return ProgressReporter::Clock::now();
    });
    const CountingStarter starter;
    // Equal y bounds give zero rows. One worker is still the minimum, and progress must come out
    // as 100 percent although there is no total to divide by.
    const auto output = render_rows(scene, make_render_window(24, 18, kNone, kNone, 10, 10), 8,
                                    reporter, starter.hooks());
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->frame.bytes().empty());
    EXPECT_EQ(output->worker_count, 1u);
    EXPECT_EQ(*starter.starts, 1);
    EXPECT_EQ(clock_readings, 2);  // one report, two readings
    const std::string line = scratch.read("p.json");
    // Only a fragment of the line is searched for, so that fields outside it may vary from run to
    // run.
    EXPECT_NE(line.find(R"("progress_percent":100.000,"completed_units":0,"total_units":0,)"
                        R"("unit":"rows","pixels_completed":0,"pixels_total":0,)"
                        R"("throughput_units_per_second":0.000,"eta_seconds":0.000,)"),
              std::string::npos)
        << line;
}

TEST_F(RenderRowsTest, RowsWithoutColumnsStillCountAsCompleted) {
    testing::ScratchDirectory scratch;
    ProgressReporter reporter(scratch.file("p.json"));
    // An x end below its start leaves no columns but keeps all 18 rows. Work is counted in rows,
    // so four workers start and 18 units complete, while both pixel counts stay zero.
    const auto output =
        render_rows(scene, make_render_window(24, 18, 10, 5, kNone, kNone), 4, reporter);
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->frame.bytes().empty());
    EXPECT_EQ(output->worker_count, 4u);
    const std::string line = scratch.read("p.json");
    EXPECT_NE(line.find(R"("progress_percent":100.000,"completed_units":18,"total_units":18,)"
                        R"("unit":"rows","pixels_completed":0,"pixels_total":0,)"),
              std::string::npos)
        << line;
}

// Each report reads the clock twice, the first time before it writes. The file seen at a
// report's first reading is therefore the previous report's snapshot.
TEST_F(RenderRowsTest, ReportsAtZeroThenEveryIntervalAndAtTheLastRow) {
    testing::ScratchDirectory scratch;
    const std::string path = scratch.file("p.json");
    int clock_readings = 0;
    std::vector<std::string> written;
    ProgressReporter reporter(path, [&] {
        // Even readings open a report. The very first one finds no file yet, hence the check that
        // it exists; each later one saves what the report before it wrote.
        if (clock_readings++ % 2 == 0 && scratch.exists("p.json")) {
            written.push_back(scratch.read("p.json"));
        }
        return ProgressReporter::Clock::now();
    });
    const auto output =
        render_rows(test_scene(4, 250), make_render_window(4, 250, kNone, kNone, kNone, kNone),
                    3, reporter);
    ASSERT_TRUE(output);
    // No later report picks up the last snapshot, so it is read here, after the run has ended.
    written.push_back(scratch.read("p.json"));

    // With 250 rows a report is due at 0 and then after every second row up to 250, which makes 1
    // + 125 = 126 reports of two readings each.
    EXPECT_EQ(clock_readings, 2 * 126);
    ASSERT_EQ(written.size(), 126u);
    for (std::size_t i = 0; i < written.size(); ++i) {
        // The closing comma keeps a count of 2 from matching 20 or 200.
        const std::string units = R"("completed_units":)" + std::to_string(2 * i) + ",";
        EXPECT_NE(written[i].find(units), std::string::npos) << i << ": " << written[i];
    }
}

TEST_F(RenderRowsTest, AFrameTooLargeFailsBeforeAnythingStarts) {
    // These windows are built directly, because make_render_window would clamp them to the image.
    // At three bytes a pixel the first needs 3 * 2^64 bytes, beyond 64 bits, and the second 3 *
    // 2^62, which still fits in them.
    const RenderWindow kWindows[] = {
        {0, 1ULL << 32, 0, 1ULL << 32},  // the byte count overflows
        {0, 1ULL << 31, 0, 1ULL << 31},  // representable, but no memory holds it
    };
    for (const RenderWindow& window : kWindows) {
        testing::ScratchDirectory scratch;
        ProgressReporter reporter(scratch.file("p.json"));
        const CountingStarter starter;
        const auto output = render_rows(scene, window, 2, reporter, starter.hooks());
        ASSERT_FALSE(output);
        EXPECT_EQ(output.error().kind, FailureKind::kOrdinary);
        EXPECT_EQ(output.error().message, "out of memory");
        // The frame has to be allocated before the first worker starts and before the first
        // report, so a failure leaves neither threads nor a progress file behind.
        EXPECT_EQ(*starter.starts, 0);
        EXPECT_FALSE(scratch.exists("p.json"));
    }
}

TEST_F(RenderRowsTest, AFailedWorkerStopsTheRunOnceTheOthersHaveRunOutOfRows) {
    // Shared with the workers, which may outlive this test.
    auto claimed = std::make_shared<std::pair<std::mutex, std::set<std::uint64_t>>>();
    RenderHooks hooks;
    hooks.before_row = [claimed](std::uint64_t row) {
        {
            // The row is recorded before the throw below, so row 5 counts among the claimed rows
            // too.
            const std::lock_guard lock(claimed->first);
            claimed->second.insert(row);
        }
        if (row == 5) throw std::runtime_error("injected fault in row 5");
    };
    const auto output = render_rows(scene, whole_image(*scene), 3, silent, hooks);
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().kind, FailureKind::kInternal);
    EXPECT_EQ(output.error().message, "renderer worker stopped");
    // The run has returned but its workers may still be alive, so the set is read under the same
    // lock they write it with.
    const std::lock_guard lock(claimed->first);
    // All 18 rows were claimed: the two remaining workers went on after the failure instead of
    // being cut short.
    EXPECT_EQ(claimed->second.size(), 18u);
}

TEST_F(RenderRowsTest, AWorkerThatCannotStartIsAnInternalFailure) {
    auto starts = std::make_shared<std::atomic<int>>(0);
    RenderHooks hooks;
    hooks.start_worker =
        [starts](std::function<void()> body) -> std::expected<void, std::string> {
        // The old value is compared, so the calls that see 0 and 1 start threads and the third
        // fails. The fourth worker is never tried, which is why the count ends at 3.
        if ((*starts)++ == 2) return std::unexpected(os_error_text(EAGAIN));
        return start_detached_thread(std::move(body), 2 * 1024 * 1024);
    };
    testing::ScratchDirectory scratch;
    ProgressReporter reporter(scratch.file("p.json"));
    const auto output = render_rows(scene, whole_image(*scene), 4, reporter, hooks);
    ASSERT_FALSE(output);
    EXPECT_EQ(output.error().kind, FailureKind::kInternal);
    EXPECT_EQ(output.error().message, "failed to spawn thread: " + os_error_text(EAGAIN));
    EXPECT_EQ(*starts, 3);
    // No progress file exists, so the report at zero must wait until every worker has started.
    EXPECT_FALSE(scratch.exists("p.json"));
}

}  // namespace
}  // namespace tavelorn
