// The tavelorn-tiles program: plan tiles, stitch them, watch a render's progress.
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/exit_status.h"
#include "base/files.h"
#include "base/standard_error.h"
#include "tiles/check_command.h"
#include "tiles/tile_io.h"
#include "tiles/tiles_command_line.h"

namespace tavelorn {
namespace {

constexpr int kStandardOutput = 1;

int status_code(ExitStatus status) { return static_cast<int>(status); }

// Every line of the message gets the program's name, so each stands on its own in a log.
int fail(std::string_view message, std::string_view hint = {}) {
    std::string text;
    while (!message.empty()) {
        const std::size_t end = message.find('\n');
        text += "tavelorn-tiles: ";
        text += message.substr(0, end);
        text += '\n';
        message = end == std::string_view::npos ? std::string_view() : message.substr(end + 1);
    }
    text += hint;
    write_standard_error(text);
    return status_code(ExitStatus::kFailure);
}

std::expected<void, std::string> show(std::string_view text) {
    if (auto written = write_all(kStandardOutput, text); !written) {
        return std::unexpected("cannot write to standard output: " + written.error());
    }
    return {};
}

// `check` alone ends with 1 when the scene has warnings.
int run_check(const CheckOptions& options) {
    const CheckOutcome outcome = check_command(options);
    if (outcome.status == CheckStatus::kUnreadable) return fail(outcome.error);
    if (auto shown = show(outcome.output); !shown) return fail(shown.error());
    return static_cast<int>(outcome.status);
}

std::expected<void, std::string> run_command(const TilesCommand& command) {
    if (std::holds_alternative<HelpRequest>(command)) return show(tiles_usage());
    if (const auto* plan = std::get_if<PlanOptions>(&command)) {
        write_standard_error(scene_warning_lines(plan->scene_path));  // before any file is written
        const auto printed = plan_tiles(*plan);
        if (!printed) return std::unexpected(printed.error());
        return show(*printed);
    }
    if (const auto* stitch = std::get_if<StitchOptions>(&command)) {
        return stitch_manifest(*stitch);
    }
    const auto& watch = std::get<WatchOptions>(command);
    const WatchOutput output =
        is_terminal(kStandardOutput) ? WatchOutput::kTerminal : WatchOutput::kLines;
    return watch_progress(watch, output, show);
}

int tiles_main(int argc, char** argv) {
    occupy_closed_standard_descriptors();
    ignore_broken_pipe_signal();
    try {
        const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        const auto command =
            parse_tiles_command_line(arguments, renderer_beside_this_program());
        if (!command) return fail(command.error(), "Run 'tavelorn-tiles --help' for usage.\n");
        if (const auto* check = std::get_if<CheckOptions>(&*command)) return run_check(*check);
        if (auto done = run_command(*command); !done) return fail(done.error());
        return status_code(ExitStatus::kSuccess);
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    }
}

}  // namespace
}  // namespace tavelorn

int main(int argc, char** argv) { return tavelorn::tiles_main(argc, argv); }
