// The tavelorn-tiles program: plan tiles, follow and check them, stitch them.
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/exit_status.h"
#include "base/files.h"
#include "base/standard_error.h"
#include "tiles/commands/check.h"
#include "tiles/commands/preview.h"
#include "tiles/commands/set_up_cost.h"
#include "tiles/plan/frame_pattern.h"
#include "tiles/state/tile_end_class.h"
#include "tiles/system/tile_io.h"
#include "tiles/tiles_command_line.h"
#include "tiles/version.h"

namespace tavelorn {
namespace {

constexpr int kStandardOutput = 1;

int status_code(ExitStatus status) { return static_cast<int>(status); }

// status, watch --once and a stalled watch: the question was answered, and the answer is
// that tiles are not done.
constexpr int kNotDone = 1;

// Lines for standard error, each with the program's name.
std::string prefixed(std::string_view message) {
    std::string text;
    while (!message.empty()) {
        const std::size_t end = message.find('\n');
        text += "tavelorn-tiles: ";
        text += message.substr(0, end);
        text += '\n';
        message = end == std::string_view::npos ? std::string_view() : message.substr(end + 1);
    }
    return text;
}

// Every line of the message gets the program's name, so each stands on its own in a log.
int fail(std::string_view message, std::string_view hint = {}) {
    write_standard_error(prefixed(message) + std::string(hint));
    return status_code(ExitStatus::kFailure);
}

std::expected<void, std::string> show(std::string_view text) {
    if (auto written = write_all(kStandardOutput, text); !written) {
        return std::unexpected("cannot write to standard output: " + written.error());
    }
    return {};
}

std::expected<int, std::string> shown_report(
    const std::expected<TilesReport, std::string>& report, bool judge) {
    if (!report) return std::unexpected(report.error());
    if (auto shown = show(report->text); !shown) return std::unexpected(shown.error());
    return judge && !report->all_done ? kNotDone : status_code(ExitStatus::kSuccess);
}

// The warnings of every frame's scene, printed before the plan writes any file. A frame
// that cannot be read is left to the plan, which names it.
std::string frame_scene_warnings(const PlanOptions& plan) {
    const auto pattern = parse_frame_pattern(plan.scene_path);
    if (!pattern) return {};
    std::string warnings;
    for (std::uint64_t i = 0; i < plan.frames->count(); ++i) {
        const std::uint64_t number = plan.frames->first + i;
        const std::string path = frame_file_name(*pattern, number);
        if (!check_regular_file(path)) break;
        const auto check = check_scene_file(path);
        if (!check) break;
        warnings += format_scene_warnings(path, *check);
    }
    return warnings;
}

// The exit status of a command that ran, or why it could not run.
std::expected<int, std::string> run_command(const TilesCommand& command) {
    constexpr int kSuccess = static_cast<int>(ExitStatus::kSuccess);
    const auto done =
        [](std::expected<void, std::string> result) -> std::expected<int, std::string> {
        if (!result) return std::unexpected(result.error());
        return kSuccess;
    };
    if (const auto* help = std::get_if<HelpRequest>(&command)) {
        return done(show(tiles_usage(help->command)));
    }
    if (std::holds_alternative<VersionRequest>(command)) {
        return done(show(std::string("tavelorn-tiles ") + kTilesVersion + "\n"));
    }
    if (const auto* check = std::get_if<CheckOptions>(&command)) {
        // check alone ends with 1 when the scene has warnings.
        const CheckOutcome outcome = check_command(*check);
        if (outcome.status == CheckStatus::kUnreadable) return std::unexpected(outcome.error);
        if (auto shown = show(outcome.output); !shown) return std::unexpected(shown.error());
        return static_cast<int>(outcome.status);
    }
    if (const auto* plan = std::get_if<PlanOptions>(&command); plan && plan->frames) {
        write_standard_error(frame_scene_warnings(*plan));
        const auto printed = plan_tiles(*plan);
        if (!printed) return std::unexpected(printed.error());
        return done(show(*printed));
    }
    if (const auto* plan = std::get_if<PlanOptions>(&command)) {
        // A pipe or device would block the warnings' reading; refuse it unopened.
        if (auto regular = check_regular_file(plan->scene_path); !regular) {
            return std::unexpected("cannot read the scene " + plan->scene_path + ": " +
                                   regular.error());
        }
        // The check reads the scene once for its warnings and for the plan; they are
        // printed before any file is written.
        const double read_start = process_seconds();
        const auto check = check_scene_file(plan->scene_path);
        const double read_seconds = process_seconds() - read_start;
        if (check) {
            write_standard_error(format_scene_warnings(plan->scene_path, *check) +
                                 set_up_warning_lines(plan->scene_path, check->scene,
                                                      read_seconds,
                                                      plan->grid.columns * plan->grid.rows));
        }
        const auto printed = plan_tiles(*plan, check ? &check->scene.camera : nullptr);
        if (!printed) return std::unexpected(printed.error());
        return done(show(*printed));
    }
    if (const auto* stitch = std::get_if<StitchOptions>(&command); stitch && stitch->partial) {
        const auto preview = preview_and_report(*stitch);
        if (!preview) return std::unexpected(preview.error());
        write_standard_error(prefixed(preview->missing));
        return done(show(preview->written));
    }
    if (const auto* stitch = std::get_if<StitchOptions>(&command)) {
        const auto written = stitch_and_report(*stitch);
        if (!written) return std::unexpected(written.error());
        return done(show(*written));
    }
    if (const auto* status = std::get_if<StatusOptions>(&command)) {
        return shown_report(report_status(*status), true);
    }
    if (const auto* commands = std::get_if<CommandsOptions>(&command)) {
        return shown_report(report_commands(*commands), false);
    }
    if (const auto* task = std::get_if<RenderTaskOptions>(&command)) {
        // A log that cannot be written must not stop the render: the line is dropped.
        const auto outcome =
            render_task(*task, [](std::string_view line) { (void)show(line); });
        if (!outcome) {
            // Sorted as a tile's failure is: a task that found its disk full or its
            // manifest unreadable for an I/O error is worth running again.
            write_standard_error(prefixed(outcome.error()));
            return exit_status_of(classify_failure_text(outcome.error()));
        }
        write_standard_error(prefixed(outcome->report));
        return outcome->exit_status;
    }
    const auto& watch = std::get<WatchOptions>(command);
    WatchDisplay display;
    if (is_terminal(kStandardOutput)) {
        display.output = WatchOutput::kTerminal;
        display.columns = terminal_columns(kStandardOutput).value_or(80);
    }
    const auto outcome = watch_progress(watch, display, show);
    if (!outcome) return std::unexpected(outcome.error());
    if (outcome->finished) return kSuccess;
    if (!outcome->why_not.empty()) write_standard_error(prefixed(outcome->why_not));
    return kNotDone;
}

int tiles_main(int argc, char** argv) {
    occupy_closed_standard_descriptors();
    ignore_broken_pipe_signal();
    try {
        const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        const auto command =
            parse_tiles_command_line(arguments, renderer_beside_this_program());
        if (!command) return fail(command.error(), "Run 'tavelorn-tiles --help' for usage.\n");
        const auto status = run_command(*command);
        if (!status) return fail(status.error());
        return *status;
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::exception& error) {
        // A library that throws where the code expected none: still one clear line.
        return fail(std::string("internal error: ") + error.what());
    } catch (...) {
        return fail("internal error: unknown exception");
    }
}

}  // namespace
}  // namespace tavelorn

int main(int argc, char** argv) { return tavelorn::tiles_main(argc, argv); }
