#include "render/render_rows.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/standard_error.h"
#include "base/threads.h"
#include "render/render_worker.h"
#include "render/row_counter.h"
#include "render/worker_count.h"
#include "trace/accelerated_scene.h"
#include "trace/picture/camera.h"

namespace tavelorn {

namespace {

// Far more than a pixel needs: trace nests at most four calls deep.
constexpr std::size_t kWorkerStackSize = 2 * 1024 * 1024;
// Progress is reported about a hundred times per window, and after every row of a small one.
constexpr std::uint64_t kProgressSteps = 100;

std::expected<void, std::string> start_worker(const RenderHooks& hooks,
                                              std::function<void()> body) {
    if (hooks.start_worker) return hooks.start_worker(std::move(body));
    return start_detached_thread(std::move(body), kWorkerStackSize);
}

}  // namespace

std::expected<RenderOutput, Failure> render_rows(SharedScene scene, const RenderWindow& window,
                                                 std::optional<std::uint64_t> threads,
                                                 ProgressReporter& reporter,
                                                 const RenderHooks& hooks) {
    const std::uint64_t rows = window.rows;
    const std::uint64_t columns = window.columns();
    const std::uint64_t worker_count = resolve_worker_count(rows, threads);

    // Taken before anything starts, so an image too large to hold fails cleanly.
    std::optional<FrameBuffer> frame = FrameBuffer::allocate(rows, columns);
    if (!frame) return std::unexpected(ordinary_failure(std::string(kOutOfMemoryMessage)));

    auto counter = std::make_shared<RowCounter>();
    auto buffers = std::make_shared<RowBufferPool>();
    auto [producer, consumer] = RowQueue::create();
    const ProgressReporter::Clock::time_point render_start = ProgressReporter::Clock::now();
    const CameraValues camera_values = make_camera_values(scene->camera);
    // Built once for all workers, inside the run's duration, by as many threads as
    // will render; they are joined before the render workers start.
    std::shared_ptr<const AcceleratedScene> accelerated;
    if (hooks.tracer == Tracer::kAccelerated) {
        accelerated =
            std::make_shared<const AcceleratedScene>(scene, widest_lane_width(), worker_count);
    }

    for (std::uint64_t i = 0; i < worker_count; ++i) {
        WorkerContext context{.scene = scene,
                              .accelerated = accelerated,
                              .counter = counter,
                              .producer = producer,
                              .buffers = buffers,
                              .rows = rows,
                              .y0 = window.y0,
                              .columns = columns,
                              .x0 = window.x0,
                              .x1 = window.x1,
                              .camera_values = camera_values,
                              .before_row = hooks.before_row};
        auto started = start_worker(hooks, [context = std::move(context)]() mutable {
            run_worker(std::move(context));
        });
        // Workers already running are abandoned: releasing the consumer on return
        // makes their next send fail, and the process ends soon after.
        if (!started) {
            return std::unexpected(
                internal_failure("failed to spawn thread: " + started.error()));
        }
    }
    // From here the queue closes exactly when the last worker has ended.
    producer.release();

    reporter.start(render_start, rows, columns, worker_count);
    reporter.report(0);

    const std::uint64_t progress_interval = std::max<std::uint64_t>(rows / kProgressSteps, 1);
    // Cannot overflow: the frame holds rows x columns x 3 bytes.
    const std::size_t row_bytes = static_cast<std::size_t>(columns) * 3;
    const std::span<std::uint8_t> bytes = frame->bytes();
#ifdef TAVELORN_COUNT_RAYS
    std::uint64_t rays = 0;
#endif
    for (std::uint64_t completed = 1; completed <= rows; ++completed) {
        std::optional<RowResult> result = consumer.receive();
        // Closed early: some worker ended without delivering its row.
        if (!result) return std::unexpected(internal_failure("renderer worker stopped"));
        std::copy_n(result->pixels.data(), row_bytes, bytes.data() + result->row * row_bytes);
        buffers->give_back(std::move(result->pixels));
#ifdef TAVELORN_COUNT_RAYS
        rays += result->rays;
#endif
        if (completed == rows || completed % progress_interval == 0) reporter.report(completed);
    }
#ifdef TAVELORN_COUNT_RAYS
    // Benchmark builds only: the line precedes the summary, for the benchmark script.
    write_standard_error("rays " + std::to_string(rays) + "\n");
#endif
    return RenderOutput{std::move(*frame), worker_count};
}

}  // namespace tavelorn
