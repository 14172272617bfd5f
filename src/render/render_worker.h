#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "render/result_queue.h"
#include "render/row_buffer_pool.h"
#include "render/row_counter.h"
#include "scene/scene.h"
#include "trace/picture/camera.h"

namespace tavelorn {

class AcceleratedScene;

// One rendered row: its index within the window and columns x 3 bytes (red, green, blue
// for each column from x0 to x1 - 1).
struct RowResult {
    std::uint64_t row = 0;
    std::vector<std::uint8_t> pixels;
#ifdef TAVELORN_COUNT_RAYS
    std::uint64_t rays = 0;  // camera, shadow and reflected rays cast for this row
#endif
};

using RowQueue = ResultQueue<RowResult>;

// Everything one worker needs; fixed once the worker starts, and owned by it.
struct WorkerContext {
    SharedScene scene;
    // Built once before the workers start; null when the list scan traces.
    std::shared_ptr<const AcceleratedScene> accelerated;
    std::shared_ptr<RowCounter> counter;
    RowQueue::Producer producer;
    // Where each row's buffer comes from; the run driver returns them here.
    std::shared_ptr<RowBufferPool> buffers;
    std::uint64_t rows = 0;
    std::uint64_t y0 = 0;
    std::uint64_t columns = 0;
    std::uint64_t x0 = 0;
    std::uint64_t x1 = 0;
    CameraValues camera_values;
    // Test seam: runs before each claimed row is traced; empty in production.
    std::function<void(std::uint64_t row)> before_row;
};

// The body of a render worker: claims rows until none is left or the consumer has gone.
// A failure while tracing ends the worker with a line on standard error; its handles are
// released either way when the context goes.
void run_worker(WorkerContext context) noexcept;

}  // namespace tavelorn
