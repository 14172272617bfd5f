#include "render/render_worker.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "base/standard_error.h"
#include "render/row_pixels.h"
#include "trace/accelerated_scene.h"
#include "trace/picture/list_scan.h"

namespace tavelorn {

namespace {

// Claims rows and hands each one to render_row(row, image row y, pixel bytes), which
// returns the number of rays it cast (counted only in a ray-counting build).
template <class RenderRow>
void render_claimed_rows(WorkerContext& context, const RenderRow& render_row) {
    const std::uint64_t row_bytes = context.columns * 3;
    for (;;) {
        const std::uint64_t row = context.counter->claim();
        if (row >= context.rows) return;
        if (context.before_row) context.before_row(row);

        RowResult result{row, context.buffers->take(row_bytes)};
        [[maybe_unused]] const std::uint64_t rays =
            render_row(context.y0 + row, result.pixels.data());
#ifdef TAVELORN_COUNT_RAYS
        result.rays = rays;
#endif
        // A failed send means the run driver has stopped collecting: drop the row, stop.
        if (!context.producer.send(std::move(result))) return;
    }
}

void render_with_chosen_tracer(WorkerContext& context) {
    if (!context.accelerated) {
        const ListScan scan(*context.scene);
        render_claimed_rows(context, [&](std::uint64_t y, std::uint8_t* out) {
            return render_pixels_one_by_one(context.scene->camera, context.camera_values, scan,
                                            y, context.x0, context.x1, out);
        });
    } else if (context.accelerated->uses_list_scan()) {
        // Non-finite numbers: the per-pixel path keeps even NaN payloads as they are.
        const AcceleratedScene& scene = *context.accelerated;
        render_claimed_rows(context, [&](std::uint64_t y, std::uint8_t* out) {
            return render_pixels_one_by_one(context.scene->camera, context.camera_values, scene,
                                            y, context.x0, context.x1, out);
        });
    } else {
        // This worker's own memory of which objects block each light.
        const ShadowMemo memo(*context.accelerated);
        render_claimed_rows(context, [&](std::uint64_t y, std::uint8_t* out) {
            return render_pixels_in_batches(context.scene->camera, context.camera_values, memo,
                                            y, context.x0, context.x1, out);
        });
    }
}

void report_worker_failure(std::string_view what) noexcept {
    try {
        std::string line = "tavelorn-raytracer: render worker failed: ";
        line += what;
        line += '\n';
        write_standard_error(line);
    } catch (...) {
        write_standard_error("tavelorn-raytracer: render worker failed\n");
    }
}

}  // namespace

void run_worker(WorkerContext context) noexcept {
    try {
        render_with_chosen_tracer(context);
    } catch (const std::exception& error) {
        report_worker_failure(error.what());
    } catch (...) {
        report_worker_failure("unknown exception");
    }
}

}  // namespace tavelorn
