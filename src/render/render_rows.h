#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "base/failure.h"
#include "render/frame_buffer.h"
#include "render/progress_reporter.h"
#include "render/render_hooks.h"
#include "render/render_window.h"
#include "scene/scene.h"

namespace tavelorn {

struct RenderOutput {
    FrameBuffer frame;
    std::uint64_t worker_count = 1;
};

// Renders every row of the window on a pool of workers and returns the assembled
// frame. Fails with "out of memory" (ordinary) before any worker starts when the frame
// cannot be allocated, and with an internal failure when a worker cannot be started
// or the workers stop before every row has arrived.
std::expected<RenderOutput, Failure> render_rows(SharedScene scene, const RenderWindow& window,
                                                 std::optional<std::uint64_t> threads,
                                                 ProgressReporter& reporter,
                                                 const RenderHooks& hooks = {});

}  // namespace tavelorn
