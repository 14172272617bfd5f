#include "render/row_pixels.h"

#include <algorithm>
#include <cstddef>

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
std::uint64_t render_one_by_one(const Camera& camera, const CameraValues& values,
                                const Finder& finder, std::uint64_t y, std::uint64_t x_begin,
                                std::uint64_t x_end, std::uint8_t* out) {
    std::uint64_t rays = 0;
    // The row's screen coordinate is the same for every pixel of it.
    const double row_y = row_screen_y(camera, y);
    for (std::uint64_t x = x_begin; x < x_end; ++x) {
        const Vec3 colour =
            trace_camera_ray(finder, primary_ray_in_row(camera, values, x, row_y), rays);
        *out++ = channel_to_byte(colour.x);
        *out++ = channel_to_byte(colour.y);
        *out++ = channel_to_byte(colour.z);
    }
    return rays;
}

}  // namespace

std::uint64_t render_pixels_one_by_one(const Camera& camera, const CameraValues& values,
                                       const ListScan& finder, std::uint64_t y,
                                       std::uint64_t x_begin, std::uint64_t x_end,
                                       std::uint8_t* out) {
    return render_one_by_one(camera, values, finder, y, x_begin, x_end, out);
}

std::uint64_t render_pixels_one_by_one(const Camera& camera, const CameraValues& values,
                                       const AcceleratedScene& finder, std::uint64_t y,
                                       std::uint64_t x_begin, std::uint64_t x_end,
                                       std::uint8_t* out) {
    return render_one_by_one(camera, values, finder, y, x_begin, x_end, out);
}

std::uint64_t render_pixels_in_batches(const Camera& camera, const CameraValues& values,
                                       const ShadowMemo& memo, std::uint64_t y,
                                       std::uint64_t x_begin, std::uint64_t x_end,
                                       std::uint8_t* out) {
    std::uint64_t rays = 0;
    const double row_y = row_screen_y(camera, y);
    const BatchPath path = batch_path(memo);
    Vec3 directions[kBatchPixels];
    double channels[3 * kBatchPixels];
    for (std::uint64_t x = x_begin; x < x_end;) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBatchPixels, x_end - x));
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

}  // namespace tavelorn
