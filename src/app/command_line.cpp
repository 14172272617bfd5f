#include "app/command_line.h"

#include <string_view>

#include "base/parse_count.h"

namespace tavelorn {

namespace {

// Sets the field that `name` selects from `value`; returns false for an unknown name.
bool apply_option(RunOptions& options, std::string_view name, const std::string& value) {
    if (name == "-o" || name == "--output") {
        options.output_path = value;
    } else if (name == "--progress-file") {
        options.progress_path = value;
    } else if (name == "--x-start") {
        options.x_start = parse_count(value);
    } else if (name == "--x-end") {
        options.x_end = parse_count(value);
    } else if (name == "--y-start") {
        options.y_start = parse_count(value);
    } else if (name == "--y-end") {
        options.y_end = parse_count(value);
    } else if (name == "--threads") {
        options.threads = parse_count(value);
    } else {
        return false;
    }
    return true;
}

}  // namespace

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
    if (options.output_path.empty()) return std::unexpected(std::string("--output is required"));
    return options;
}

}  // namespace tavelorn
