// Bytes -> scene -> a window of at most 3 x 3 pixels, rendered through the worker pool (with
// each of its tracers) and pixel by pixel, so the tracer meets hostile numbers (NaN,
// infinities, 1e308, zero normals, the smallest radius, cameras of 2^64 - 1 pixels). Each pixel
// is traced by the literal list scan and by the accelerated scene, which must agree bit for
// bit, in the scene as given and with a block of ordinary spheres added, so that odd objects
// meet a hierarchy as well as a scan. The pool runs its worker on the calling thread: threads
// are the thread sanitizer's business.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "fuzz_check.h"
#include "oracle/scene_from_text.h"
#include "render/progress_reporter.h"
#include "render/render_hooks.h"
#include "render/render_rows.h"
#include "render/render_window.h"
#include "scene_invariants.h"
#include "trace/accelerated_scene.h"
#include "trace/picture/camera.h"
#include "trace/picture/intersect.h"
#include "trace/picture/reference_trace.h"

namespace {

using namespace tavelorn;
using tavelorn::fuzz::check;

// Enough to meet every kind of object and light, and the lights that the shader asks
// about together, few enough to stay fast.
constexpr std::size_t kMaxObjects = 16;
constexpr std::size_t kMaxLights = 8;
constexpr std::uint64_t kWindowSide = 3;

Scene bounded(Scene scene) {
    // The first kMaxObjects of the list: spheres first, then planes.
    if (scene.spheres.size() > kMaxObjects) scene.spheres.resize(kMaxObjects);
    const std::size_t room = kMaxObjects - scene.spheres.size();
    if (scene.planes.size() > room) scene.planes.resize(room);
    if (scene.lights.size() > kMaxLights) scene.lights.resize(kMaxLights);
    return scene;
}

// The first corner, the middle or the last corner of the image, chosen by the input's
// length so the fuzzer reaches each by padding a scene.
struct WindowStart {
    std::uint64_t x;
    std::uint64_t y;
};

std::uint64_t start_for(std::uint64_t extent, std::size_t choice) {
    const std::uint64_t last_start = extent > kWindowSide ? extent - kWindowSide : 0;
    if (choice == 0) return 0;
    if (choice == 1) return last_start / 2;
    return last_start;
}

RenderWindow choose_window(const Camera& camera, std::size_t input_size) {
    const std::size_t choice = input_size % 3;
    const std::uint64_t x = start_for(camera.width, choice);
    const std::uint64_t y = start_for(camera.height, choice);
    return make_render_window(camera.width, camera.height, x, x + kWindowSide, y,
                              y + kWindowSide);
}

bool in_unit_range_or_nan(double channel) {
    return std::isnan(channel) || (channel >= 0.0 && channel <= 1.0);
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

bool same_vec(Vec3 a, Vec3 b) {
    return bits(a.x) == bits(b.x) && bits(a.y) == bits(b.y) && bits(a.z) == bits(b.z);
}

bool same_ray(const Ray& a, const Ray& b) {
    return same_vec(a.origin, b.origin) && same_vec(a.direction, b.direction);
}

// Bit for bit, except that any NaN matches any NaN: every NaN channel becomes byte 0.
bool same_channel(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b);
}

bool same_colour(Vec3 a, Vec3 b) {
    return same_channel(a.x, b.x) && same_channel(a.y, b.y) && same_channel(a.z, b.z);
}

bool same_hit(const std::optional<HitRecord>& a, const std::optional<HitRecord>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return bits(a->distance) == bits(b->distance) && same_vec(a->point, b->point) &&
           same_vec(a->normal, b->normal) && same_vec(a->material.color, b->material.color) &&
           bits(a->material.reflectivity) == bits(b->material.reflectivity);
}

// The fuzzed scene with a block of small spheres added, enough for a hierarchy of several
// levels: its objects with hostile numbers then meet the hierarchy, not only a scan.
Scene with_hierarchy(Scene scene) {
    const Material grey{
        .color = {0.5, 0.5, 0.5}, .reflectivity = 0.3, .specular = 0.5, .shininess = 20.0};
    for (int i = 0; i < 40; ++i) {
        const Vec3 centre{2.0 + (i % 4) * 2.5, (i / 4 % 5) * 2.5 - 5.0, (i / 20) * 2.5 - 1.0};
        scene.spheres.push_back(Sphere{.center = centre, .radius = 1.0, .material = grey});
    }
    return scene;
}

// The camera ray's nearest hit, shadow decisions around its distance and traced colour,
// accelerated against the list scan.
void check_ray(const Scene& scene, const AcceleratedScene& accelerated, const Ray& ray) {
    check(same_hit(nearest_hit(scene, ray), accelerated.nearest_hit(ray)),
          "the accelerated nearest hit equals the list scan's");
    const std::optional<double> nearest = nearest_hit_distance(scene, ray);
    const double t = nearest.value_or(1.0);
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (const double limit : {t, std::nextafter(t, kInf), 1.0, kInf}) {
        check(accelerated.hit_nearer_than(ray, limit) == (nearest && *nearest < limit),
              "the accelerated shadow decision equals the list scan's");
    }
    check(same_colour(trace(scene, ray, 0), trace(accelerated, ray, 0)),
          "the accelerated tracer's colour equals the literal one");
}

// The window's bytes traced pixel by pixel, row-major, with the colour checks on the way.
std::vector<std::uint8_t> trace_window(const Scene& scene, const RenderWindow& window) {
    const CameraValues values = make_camera_values(scene.camera);
    const AcceleratedScene accelerated(scene);
    const Scene larger = with_hierarchy(scene);
    const AcceleratedScene accelerated_larger(larger);
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t y = window.y0; y < window.y0 + window.rows; ++y) {
        const double row_y = row_screen_y(scene.camera, y);
        for (std::uint64_t x = window.x0; x < window.x1; ++x) {
            const Ray ray = primary_ray(scene.camera, values, x, y);
            check(same_ray(ray, primary_ray_in_row(scene.camera, values, x, row_y)),
                  "primary_ray_in_row is bit-identical to primary_ray");
            check_ray(scene, accelerated, ray);
            check_ray(larger, accelerated_larger, ray);
            const Vec3 colour = trace(scene, ray, 0);
            // Shaded colours are clamped and the sky lies between its two colours.
            check(in_unit_range_or_nan(colour.x) && in_unit_range_or_nan(colour.y) &&
                      in_unit_range_or_nan(colour.z),
                  "traced channels in [0, 1] or NaN");
            bytes.push_back(channel_to_byte(colour.x));
            bytes.push_back(channel_to_byte(colour.y));
            bytes.push_back(channel_to_byte(colour.z));
        }
    }
    return bytes;
}

std::expected<void, std::string> run_inline(std::function<void()> body) {
    body();
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // A run never gets this far with text that is not UTF-8.
    if (!is_valid_utf8(text)) return -1;
    const auto scene = std::make_shared<const Scene>(bounded(scene_from_text(text)));
    fuzz::check_scene_invariants(*scene);

    const RenderWindow window = choose_window(scene->camera, size);
    check(window.x0 <= window.x1 && window.x1 <= scene->camera.width, "window columns inside");
    check(window.y0 <= scene->camera.height && window.rows <= scene->camera.height - window.y0,
          "window rows inside");
    const std::vector<std::uint8_t> expected = trace_window(*scene, window);

    // Both tracers of the pool, whichever is the default, must give the same bytes.
    for (const Tracer tracer : {Tracer::kAccelerated, Tracer::kListScan}) {
        ProgressReporter no_progress(std::nullopt);
        const RenderHooks hooks{.start_worker = run_inline, .before_row = {}, .tracer = tracer};
        const auto rendered = render_rows(scene, window, 1, no_progress, hooks);
        check(rendered.has_value(), "a tiny window always renders");
        const auto bytes = rendered->frame.bytes();
        check(std::equal(bytes.begin(), bytes.end(), expected.begin(), expected.end()),
              "the worker pool's bytes equal the pixel-by-pixel trace");
    }
    return 0;
}
