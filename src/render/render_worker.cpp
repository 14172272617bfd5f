#include "render/render_worker.h"

#include <exception>
#include <string>
#include <string_view>

#include "base/standard_error.h"
#include "trace/shade.h"

namespace tavelorn {

namespace {

void append_pixel(std::vector<std::uint8_t>& pixels, const Vec3& colour) {
    pixels.push_back(channel_to_byte(colour.x));
    pixels.push_back(channel_to_byte(colour.y));
    pixels.push_back(channel_to_byte(colour.z));
}

void render_claimed_rows(WorkerContext& context) {
    const Scene& scene = *context.scene;
    for (;;) {
        const std::uint64_t row = context.counter->claim();
        if (row >= context.rows) return;
        if (context.before_row) context.before_row(row);

        RowResult result{row, {}};
        result.pixels.reserve(context.columns * 3);
        const std::uint64_t y = context.y0 + row;
        for (std::uint64_t x = context.x0; x < context.x1; ++x) {
            const Ray ray = primary_ray(scene.camera, context.camera_values, x, y);
            append_pixel(result.pixels, trace(scene, ray, 0));
        }
        // A failed send means the run driver has stopped collecting: drop the row, stop.
        if (!context.producer.send(std::move(result))) return;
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
        render_claimed_rows(context);
    } catch (const std::exception& error) {
        report_worker_failure(error.what());
    } catch (...) {
        report_worker_failure("unknown exception");
    }
}

}  // namespace tavelorn
