#include "render/render_worker.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "base/standard_error.h"
#include "trace/accelerated_scene.h"
#include "trace/batches/batch_path.h"
#include "trace/batches/row_kernels.h"
#include "trace/picture/list_scan.h"
#include "trace/picture/reference_trace.h"
#ifdef TAVELORN_COUNT_RAYS
#include "trace/picture/ray_counter.h"
#endif

namespace tavelorn {

namespace {

// Pixels per batch of the row kernels: enough to keep the lanes busy, small enough to
// stay on the stack.
constexpr std::size_t kBatchPixels = kMaxBatchRays;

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

#ifdef TAVELORN_COUNT_RAYS
// Benchmark builds count every ray the finder is asked about.
template <HitFinder Finder>
Vec3 trace_counting_rays(const Finder& finder, const Ray& ray, std::uint64_t& rays) {
    const RayCounter<Finder> counter(finder);
    const Vec3 colour = trace_with(counter, ray, 0);
    rays += counter.rays();
    return colour;
}
Vec3 trace_camera_ray(const ListScan& scan, const Ray& ray, std::uint64_t& rays) {
    return trace_counting_rays(scan, ray, rays);
}
// The accelerated finders answer only where trace would use them; elsewhere the list
// scan traces, as in the product.
Vec3 trace_camera_ray(const AcceleratedScene& scene, const Ray& ray, std::uint64_t& rays) {
    if (scene.traces_by_list_scan(ray)) {
        return trace_counting_rays(ListScan{scene.scene()}, ray, rays);
    }
    return trace_counting_rays(scene, ray, rays);
}
Vec3 trace_camera_ray(const ShadowMemo& memo, const Ray& ray, std::uint64_t& rays) {
    const AcceleratedScene& scene = memo.scene();
    if (scene.traces_by_list_scan(ray)) {
        return trace_counting_rays(ListScan{scene.scene()}, ray, rays);
    }
    return trace_counting_rays(memo, ray, rays);
}
#else
Vec3 trace_camera_ray(const AcceleratedScene& scene, const Ray& ray, std::uint64_t&) {
    return trace(scene, ray, 0);
}
Vec3 trace_camera_ray(const ListScan& scan, const Ray& ray, std::uint64_t&) {
    return trace_with(scan, ray, 0);
}
#endif

// The reference: each pixel on its own, exactly as the list scan defines it.
template <class Finder>
std::uint64_t render_row_per_pixel(const WorkerContext& context, const Finder& finder,
                                   std::uint64_t y, std::uint8_t* out) {
    const Camera& camera = context.scene->camera;
    const CameraValues values = context.camera_values;
    std::uint64_t rays = 0;
    // The row's screen coordinate is the same for every pixel of it.
    const double row_y = row_screen_y(camera, y);
    for (std::uint64_t x = context.x0; x < context.x1; ++x) {
        const Vec3 colour =
            trace_camera_ray(finder, primary_ray_in_row(camera, values, x, row_y), rays);
        *out++ = channel_to_byte(colour.x);
        *out++ = channel_to_byte(colour.y);
        *out++ = channel_to_byte(colour.z);
    }
    return rays;
}

// The product: camera rays and bytes made a batch at a time by the row kernels, which give
// the per-pixel functions' very bits.
std::uint64_t render_row_in_batches(const WorkerContext& context, const ShadowMemo& memo,
                                    std::uint64_t y, std::uint8_t* out) {
    const Camera& camera = context.scene->camera;
    const CameraValues values = context.camera_values;
    std::uint64_t rays = 0;
    const double row_y = row_screen_y(camera, y);
    const BatchPath path = batch_path(memo);
    Vec3 directions[kBatchPixels];
    double channels[3 * kBatchPixels];
    for (std::uint64_t x = context.x0; x < context.x1;) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBatchPixels, context.x1 - x));
        primary_directions_in_row(camera, values, x, count, row_y, directions);
#ifdef TAVELORN_COUNT_RAYS
        // Builds that count rays trace ray by ray, which counts them; sky rays are one each.
        if (path == BatchPath::kSky) {
            trace_batch(memo, path, camera.position, directions, count, channels);
            rays += count;
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                const Vec3 colour =
                    trace_camera_ray(memo, Ray{camera.position, directions[i]}, rays);
                channels[3 * i] = colour.x;
                channels[3 * i + 1] = colour.y;
                channels[3 * i + 2] = colour.z;
            }
        }
#else
        trace_batch(memo, path, camera.position, directions, count, channels);
#endif
        channels_to_bytes(channels, 3 * count, out);
        out += 3 * count;
        x += count;
    }
    return rays;
}

void render_with_chosen_tracer(WorkerContext& context) {
    if (!context.accelerated) {
        const ListScan scan(*context.scene);
        render_claimed_rows(context, [&](std::uint64_t y, std::uint8_t* out) {
            return render_row_per_pixel(context, scan, y, out);
        });
    } else if (context.accelerated->uses_list_scan()) {
        // Non-finite numbers: the per-pixel path keeps even NaN payloads as they are.
        const AcceleratedScene& scene = *context.accelerated;
        render_claimed_rows(context, [&](std::uint64_t y, std::uint8_t* out) {
            return render_row_per_pixel(context, scene, y, out);
        });
    } else {
        // This worker's own memory of which objects block each light.
        const ShadowMemo memo(*context.accelerated);
        render_claimed_rows(context, [&](std::uint64_t y, std::uint8_t* out) {
            return render_row_in_batches(context, memo, y, out);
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
