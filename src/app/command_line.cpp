#include "app/command_line.h"

#include <string_view>

#include "base/parse_count.h"

namespace tavelorn {

namespace {

// Each value is kept as typed, or as a count; a malformed count is as good as not given.
constexpr RendererOption kOptions[] = {
    {"--output", "-o", "FILE",
     "The PPM file to write (required).\n"
     "Missing directories are created, after rendering has finished.",
     [](RunOptions& options, const std::string& value) { options.output_path = value; }},
    {"--progress-file", "", "FILE",
     "A one-line JSON status file (schema tavelorn.task-progress.v1) replaced about every\n"
     "hundredth of the rows while rendering.",
     [](RunOptions& options, const std::string& value) { options.progress_path = value; }},
    {"--x-start", "", "N", "The first column to render (default 0).",
     [](RunOptions& options, const std::string& value) {
         options.x_start = parse_count(value);
     }},
    {"--x-end", "", "N", "The column after the last to render (default the width).",
     [](RunOptions& options, const std::string& value) { options.x_end = parse_count(value); }},
    {"--y-start", "", "N", "The first row to render (default 0).",
     [](RunOptions& options, const std::string& value) {
         options.y_start = parse_count(value);
     }},
    {"--y-end", "", "N", "The row after the last to render (default the height).",
     [](RunOptions& options, const std::string& value) { options.y_end = parse_count(value); }},
    {"--threads", "", "N", "The number of render workers; 0 means one.",
     [](RunOptions& options, const std::string& value) {
         options.threads = parse_count(value);
     }},
};

// Sets the field that `name` selects from `value`; returns false for an unknown name.
bool apply_option(RunOptions& options, std::string_view name, const std::string& value) {
    for (const RendererOption& option : kOptions) {
        if (name == option.name || (!option.alias.empty() && name == option.alias)) {
            option.apply(options, value);
            return true;
        }
    }
    return false;
}

}  // namespace

std::span<const RendererOption> renderer_options() { return kOptions; }

std::expected<RunOptions, std::string> parse_arguments(std::span<const std::string> arguments) {
    if (arguments.empty()) return std::unexpected(std::string(kUsageMessage));
    RunOptions options;
    options.scene_path = arguments[0];
    for (std::size_t i = 1; i < arguments.size(); i += 2) {
        // The missing-value check comes before the name is looked at, so it also
        // covers names we do not know.
        if (i + 1 == arguments.size()) {
            return std::unexpected("missing value for " + arguments[i]);
        }
        apply_option(options, arguments[i], arguments[i + 1]);
    }
    if (options.output_path.empty())
        return std::unexpected(std::string("--output is required"));
    return options;
}

}  // namespace tavelorn
