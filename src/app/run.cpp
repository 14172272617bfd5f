#include "app/run.h"

#include <chrono>
#include <memory>
#include <utility>

#include "app/command_line.h"
#include "app/run_report.h"
#include "image/ppm_writer.h"
#include "render/progress_reporter.h"
#include "render/render_rows.h"
#include "render/render_window.h"
#include "scene/reader/scene_reader.h"

namespace tavelorn {

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, truncated; the steady clock never runs backwards.
std::uint64_t whole_milliseconds_since(Clock::time_point start) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // The sign is checked before the cast, since a negative count would wrap to a huge unsigned
    // value.
    return elapsed.count() > 0 ? static_cast<std::uint64_t>(elapsed.count()) : 0;
}

}  // namespace

std::expected<void, Failure> run(std::span<const std::string> arguments,
                                 const RenderHooks& hooks) {
    auto options = parse_arguments(arguments);
    if (!options) return std::unexpected(ordinary_failure(std::move(options.error())));

    auto loaded = load_scene(options->scene_path);
    if (!loaded) return std::unexpected(ordinary_failure(std::move(loaded.error())));
    // Const behind a shared pointer: holders share one scene and cannot change it through this
    // pointer.
    const SharedScene scene = std::make_shared<const Scene>(std::move(*loaded));

    // The duration covers rendering and writing, not parsing or reading the scene.
    const Clock::time_point run_start = Clock::now();

    const RenderWindow window =
        make_render_window(scene->camera.width, scene->camera.height, options->x_start,
                           options->x_end, options->y_start, options->y_end);

    ProgressReporter reporter(options->progress_path);
    auto rendered = render_rows(scene, window, options->threads, reporter, hooks);
    if (!rendered) return std::unexpected(std::move(rendered.error()));

    // Reached only once rendering has succeeded, so a failed render does not get as far as
    // write_ppm.
    auto output =
        write_ppm(options->output_path, rendered->frame.bytes(), window.columns(), window.rows);
    if (!output) return std::unexpected(ordinary_failure(std::move(output.error())));

    // Reports the worker count that rendering returned, not the requested one, and reads the clock
    // after the image is written.
    const RunSummary summary{rendered->worker_count, window.columns(), window.rows,
                             whole_milliseconds_since(run_start)};
    // A lost summary fails the run as internal even though the image has been written by then.
    if (print_summary(summary) == StandardErrorStatus::kFailed) {
        return std::unexpected(internal_failure("cannot write the run summary"));
    }
    // The output file closes here, after the summary line.
    return {};
}

}  // namespace tavelorn
