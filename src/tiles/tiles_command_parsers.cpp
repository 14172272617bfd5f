#include "tiles/tiles_command_parsers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "base/edit_distance.h"
#include "base/parse_count.h"

namespace tavelorn {

namespace {

// Longer than an hour between two looks is not watching any more.
constexpr double kMaxIntervalSeconds = 3600.0;
// Waits beyond a week are typing mistakes.
constexpr double kMaxWaitSeconds = 7 * 24 * 3600.0;

struct ParsedArguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string, std::less<>> values;
    std::vector<std::string> flags;

    bool has(std::string_view flag) const {
        return std::ranges::find(flags, flag) != flags.end();
    }
};

// Two slips (a letter missed, doubled, swapped or wrong) still name the word meant.
constexpr std::size_t kMaxTypoEdits = 2;

// The nearest of `names` within kMaxTypoEdits of `word`; empty when none is that near.
std::string_view nearest_name(std::string_view word, std::span<const std::string_view> names) {
    std::string_view nearest;
    std::size_t nearest_edits = kMaxTypoEdits + 1;
    for (const std::string_view name : names) {
        const std::size_t edits = edit_distance(word, name);
        if (edits < nearest_edits) {
            nearest = name;
            nearest_edits = edits;
        }
    }
    return nearest;
}

// The option `argument` names among `options`, by either spelling; nullptr when none.
const TilesOption* find_option(std::span<const TilesOption> options,
                               std::string_view argument) {
    const auto found = std::ranges::find_if(options, [&](const TilesOption& option) {
        return option.name == argument || (!option.alias.empty() && option.alias == argument);
    });
    return found == options.end() ? nullptr : &*found;
}

// "unknown option for plan: --tile; did you mean --tiles?", from the command's own options.
std::string unknown_option(std::string_view command, const std::string& option,
                           std::span<const TilesOption> known) {
    std::string message = "unknown option for " + std::string(command) + ": " + option;
    std::vector<std::string_view> names;
    for (const TilesOption& candidate : known) {
        names.push_back(candidate.name);
        if (!candidate.alias.empty()) names.push_back(candidate.alias);
    }
    const std::string_view nearest = nearest_name(option, names);
    if (!nearest.empty()) message += "; did you mean " + std::string(nearest) + "?";
    return message;
}

// Splits `arguments` by the options the command's entry lists; values are kept under the
// option's first spelling.
std::expected<ParsedArguments, std::string> split_arguments(
    const TilesCommandHelp& command, std::span<const std::string> arguments) {
    const std::span<const TilesOption> known = command.options;
    ParsedArguments parsed;
    bool options_ended = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!options_ended && argument == "--") {
            options_ended = true;  // what follows are names, even those starting with "-"
            continue;
        }
        if (options_ended || argument.size() < 2 || argument.front() != '-') {
            parsed.positional.push_back(argument);
            continue;
        }
        // "--option=value" is "--option value".
        if (const std::size_t equals = argument.find('=');
            argument.starts_with("--") && equals != std::string::npos) {
            const std::string name = argument.substr(0, equals);
            const TilesOption* const option = find_option(known, name);
            if (!option) return std::unexpected(unknown_option(command.name, name, known));
            if (option->value.empty()) return std::unexpected(name + " takes no value");
            parsed.values[std::string(option->name)] = argument.substr(equals + 1);
            continue;
        }
        const TilesOption* const option = find_option(known, argument);
        if (!option) return std::unexpected(unknown_option(command.name, argument, known));
        if (option->value.empty()) {
            parsed.flags.push_back(argument);
            continue;
        }
        if (i + 1 == arguments.size()) return std::unexpected("missing value for " + argument);
        parsed.values[std::string(option->name)] = arguments[++i];
    }
    return parsed;
}

// A command's arguments split by its options, and the one positional argument it takes.
struct SplitCommand {
    ParsedArguments parsed;
    std::string operand;
};

// `what` names the positional argument in the message when it is missing.
std::expected<SplitCommand, std::string> split_command(const TilesCommandHelp& command,
                                                       std::span<const std::string> arguments,
                                                       std::string_view what) {
    auto parsed = split_arguments(command, arguments);
    if (!parsed) return std::unexpected(parsed.error());
    if (parsed->positional.empty()) {
        return std::unexpected(std::string(command.name) + " needs " + std::string(what));
    }
    if (parsed->positional.size() > 1) {
        return std::unexpected("unexpected argument for " + std::string(command.name) + ": " +
                               parsed->positional[1]);
    }
    std::string operand = parsed->positional.front();
    return SplitCommand{std::move(*parsed), std::move(operand)};
}

std::optional<std::string> value_of(const ParsedArguments& parsed, std::string_view option) {
    const auto found = parsed.values.find(option);
    if (found == parsed.values.end()) return std::nullopt;
    return found->second;
}

std::expected<std::chrono::milliseconds, std::string> parse_interval(const std::string& text) {
    double seconds = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds,
                                              std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size() || !(seconds > 0.0) ||
        seconds > kMaxIntervalSeconds) {
        return std::unexpected(
            "--interval wants seconds above 0 and at most 3600, such as "
            "0.5, not '" +
            text + "'");
    }
    const auto milliseconds = static_cast<std::int64_t>(std::ceil(seconds * 1000.0));
    return std::chrono::milliseconds(milliseconds);
}

// Seconds from 0 up to a week, for waits.
std::expected<std::chrono::milliseconds, std::string> parse_wait(std::string_view option,
                                                                 const std::string& text) {
    double seconds = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds,
                                              std::chars_format::fixed);
    if (error != std::errc() || end != text.data() + text.size() || !(seconds >= 0.0) ||
        seconds > kMaxWaitSeconds) {
        return std::unexpected(std::string(option) +
                               " wants seconds from 0 to 604800, such as 30, not '" + text +
                               "'");
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000.0)));
}

std::expected<void, std::string> read_stall_after(const ParsedArguments& parsed,
                                                  std::chrono::seconds& stall_after) {
    if (const auto text = value_of(parsed, "--stall-after")) {
        const auto wait = parse_wait("--stall-after", *text);
        if (!wait) return std::unexpected(wait.error());
        stall_after = std::chrono::ceil<std::chrono::seconds>(*wait);
    }
    return {};
}

std::expected<void, std::string> read_watch_preview(const ParsedArguments& parsed,
                                                    WatchOptions& options) {
    if (auto path = value_of(parsed, "--preview")) {
        if (path->empty()) return std::unexpected(std::string("--preview is empty"));
        options.preview_path = std::move(*path);
    }
    if (const auto every = value_of(parsed, "--preview-every")) {
        if (!options.preview_path) {
            return std::unexpected(std::string("--preview-every needs --preview FILE"));
        }
        const auto parsed_every = parse_wait("--preview-every", *every);
        if (!parsed_every) return std::unexpected(parsed_every.error());
        options.preview_every = *parsed_every;
    }
    return {};
}

std::expected<std::uint64_t, std::string> count_option(const ParsedArguments& parsed,
                                                       std::string_view option) {
    const std::string text = value_of(parsed, option).value_or("");
    const auto count = parse_count(text);
    if (!count)
        return std::unexpected(std::string(option) + " wants a count, not '" + text + "'");
    return *count;
}

// How the task wrapper's progress lines come.
std::expected<void, std::string> read_progress_options(const ParsedArguments& parsed,
                                                       RenderTaskOptions& options) {
    if (const auto text = value_of(parsed, "--progress-every")) {
        const auto every = parse_wait("--progress-every", *text);
        if (!every) return std::unexpected(every.error());
        options.progress_every = *every;
    }
    if (const auto format = value_of(parsed, "--progress-format")) {
        if (*format == kPlainProgressName) {
            options.progress_format = ProgressLineFormat::kPlain;
        } else if (*format == kOpenJdProgressName) {
            options.progress_format = ProgressLineFormat::kOpenJd;
        } else {
            return std::unexpected(
                "--progress-format wants " + std::string(kPlainProgressName) + " or " +
                std::string(kOpenJdProgressName) + ", not '" + *format + "'");
        }
    }
    return {};
}

// How often and after what pause a transient failure is run again.
std::expected<void, std::string> read_retries(const ParsedArguments& parsed,
                                              RenderTaskOptions& options) {
    if (const auto text = value_of(parsed, "--retries")) {
        const auto count = parse_count(*text);
        if (!count || *count > kMaxRetries) {
            return std::unexpected("--retries wants a count from 0 to " +
                                   std::to_string(kMaxRetries) + ", not '" + *text + "'");
        }
        options.retries = *count;
    }
    if (const auto text = value_of(parsed, "--retry-delay")) {
        const auto delay = parse_wait("--retry-delay", *text);
        if (!delay) return std::unexpected(delay.error());
        options.retry_delay = *delay;
    }
    return {};
}

}  // namespace

std::expected<TilesCommand, std::string> parse_plan(const TilesCommandHelp& command,
                                                    std::span<const std::string> arguments,
                                                    const std::string& default_renderer) {
    auto split = split_command(command, arguments, "a scene file");
    if (!split) return std::unexpected(split.error());
    const ParsedArguments& parsed = split->parsed;
    PlanOptions options;
    options.scene_path = std::move(split->operand);
    if (const auto frames = value_of(parsed, "--frames")) {
        auto range = parse_frame_range(*frames);
        if (!range) return std::unexpected(range.error());
        if (auto pattern = parse_frame_pattern(options.scene_path); !pattern) {
            return std::unexpected(pattern.error());
        }
        options.frames = *range;
    } else if (parse_frame_pattern(options.scene_path)) {
        return std::unexpected("plan of the scene pattern '" + options.scene_path +
                               "' needs --frames FIRST-LAST");
    }

    const auto tiles = value_of(parsed, "--tiles");
    if (!tiles) return std::unexpected(std::string("plan needs --tiles COLSxROWS"));
    auto grid = parse_tile_grid(*tiles);
    if (!grid) return std::unexpected(grid.error());
    options.grid = *grid;

    const auto directory = value_of(parsed, "--output-dir");
    if (!directory || directory->empty()) {
        return std::unexpected(std::string("plan needs --output-dir DIR"));
    }
    options.output_dir = *directory;

    const std::string format = value_of(parsed, "--format").value_or("commands");
    if (format == "manifest") {
        options.format = PlanFormat::kManifest;
    } else if (format == "count") {
        options.format = PlanFormat::kCount;
    } else if (format != "commands") {
        return std::unexpected("--format wants commands, manifest or count, not '" + format +
                               "'");
    }
    options.overwrite = parsed.has("--overwrite");
    options.commands_file = value_of(parsed, "--commands");
    if (options.commands_file && options.commands_file->empty()) {
        return std::unexpected(std::string("--commands is empty"));
    }
    options.renderer = value_of(parsed, "--renderer").value_or(default_renderer);
    if (options.renderer.empty()) return std::unexpected(std::string("--renderer is empty"));
    if (const auto threads = value_of(parsed, "--threads")) {
        options.threads = parse_count(*threads);
        if (!options.threads) {
            return std::unexpected("--threads wants a count, not '" + *threads + "'");
        }
    }
    return options;
}

std::expected<TilesCommand, std::string> parse_stitch(const TilesCommandHelp& command,
                                                      std::span<const std::string> arguments,
                                                      const std::string&) {
    auto split = split_command(command, arguments, "a manifest file");
    if (!split) return std::unexpected(split.error());
    const ParsedArguments& parsed = split->parsed;
    const auto output = value_of(parsed, "--output");
    if (!output || output->empty()) return std::unexpected(std::string("stitch needs -o FILE"));
    StitchOptions options{std::move(split->operand), *output, parsed.has("--partial")};
    if (const auto frames = value_of(parsed, "--frames")) {
        auto range = parse_frame_range(*frames);
        if (!range) return std::unexpected(range.error());
        options.frames = *range;
    }
    return options;
}

std::expected<TilesCommand, std::string> parse_watch(const TilesCommandHelp& command,
                                                     std::span<const std::string> arguments,
                                                     const std::string&) {
    auto split = split_command(command, arguments, "a manifest or progress file");
    if (!split) return std::unexpected(split.error());
    const ParsedArguments& parsed = split->parsed;
    WatchOptions options;
    options.path = std::move(split->operand);
    if (const auto interval = value_of(parsed, "--interval")) {
        const auto parsed_interval = parse_interval(*interval);
        if (!parsed_interval) return std::unexpected(parsed_interval.error());
        options.interval = *parsed_interval;
    }
    if (const auto wait = value_of(parsed, "--wait-for-file")) {
        const auto parsed_wait = parse_wait("--wait-for-file", *wait);
        if (!parsed_wait) return std::unexpected(parsed_wait.error());
        options.wait_for_file = *parsed_wait;
    }
    if (auto stall = read_stall_after(parsed, options.stall_after); !stall) {
        return std::unexpected(stall.error());
    }
    if (const auto scene = value_of(parsed, "--scene")) options.scene = *scene;
    options.once = parsed.has("--once");
    options.until_stitched = parsed.has("--stitched");
    if (auto preview = read_watch_preview(parsed, options); !preview) {
        return std::unexpected(preview.error());
    }
    return options;
}

std::expected<TilesCommand, std::string> parse_status(const TilesCommandHelp& command,
                                                      std::span<const std::string> arguments,
                                                      const std::string&) {
    auto split = split_command(command, arguments, "a manifest file");
    if (!split) return std::unexpected(split.error());
    const ParsedArguments& parsed = split->parsed;
    StatusOptions options;
    options.manifest_path = std::move(split->operand);
    const int formats = static_cast<int>(parsed.has("--json")) +
                        static_cast<int>(parsed.has("--pending")) +
                        static_cast<int>(parsed.has("--failing-hosts"));
    if (formats > 1) {
        return std::unexpected(
            std::string("status takes one of --json, --pending and --failing-hosts"));
    }
    if (parsed.has("--json")) options.format = StatusFormat::kJson;
    if (parsed.has("--pending")) options.format = StatusFormat::kPending;
    if (parsed.has("--failing-hosts")) options.format = StatusFormat::kFailingHosts;
    if (auto stall = read_stall_after(parsed, options.stall_after); !stall) {
        return std::unexpected(stall.error());
    }
    return options;
}

std::expected<TilesCommand, std::string> parse_commands(const TilesCommandHelp& command,
                                                        std::span<const std::string> arguments,
                                                        const std::string&) {
    auto split = split_command(command, arguments, "a manifest file");
    if (!split) return std::unexpected(split.error());
    const ParsedArguments& parsed = split->parsed;
    return CommandsOptions{std::move(split->operand), parsed.has("--pending")};
}

std::expected<TilesCommand, std::string> parse_check(const TilesCommandHelp& command,
                                                     std::span<const std::string> arguments,
                                                     const std::string&) {
    auto split = split_command(command, arguments, "a scene file");
    if (!split) return std::unexpected(split.error());
    return CheckOptions{std::move(split->operand)};
}

std::expected<TilesCommand, std::string> parse_render(const TilesCommandHelp& command,
                                                      std::span<const std::string> arguments,
                                                      const std::string&) {
    auto split = split_command(command, arguments, "a manifest file");
    if (!split) return std::unexpected(split.error());
    const ParsedArguments& parsed = split->parsed;
    RenderTaskOptions options;
    options.manifest_path = std::move(split->operand);
    if (auto progress = read_progress_options(parsed, options); !progress) {
        return std::unexpected(progress.error());
    }
    if (auto retries = read_retries(parsed, options); !retries) {
        return std::unexpected(retries.error());
    }
    options.index_from_environment = parsed.has("--task-index-from-env");
    bool one_tile = value_of(parsed, "--tile").has_value();
    bool task = value_of(parsed, "--task") || value_of(parsed, "--tasks");
    if (options.index_from_environment) {
        if (one_tile || value_of(parsed, "--task")) {
            return std::unexpected(
                std::string("--task-index-from-env takes the place of --tile and --task"));
        }
        // The index is the task of --tasks T, else the tile; read when the plan is.
        one_tile = !task;
        if (one_tile) {
            if (value_of(parsed, "--only") || value_of(parsed, "--only-file")) {
                return std::unexpected(std::string("--only goes with --tasks"));
            }
            return options;
        }
    }
    const bool listed = value_of(parsed, "--only") || value_of(parsed, "--only-file");
    if (one_tile == task) {
        return std::unexpected(
            std::string("render takes --tile N, or --task K with --tasks T"));
    }
    if (one_tile) {
        if (listed) return std::unexpected(std::string("--only goes with --task, not --tile"));
        auto tile = count_option(parsed, "--tile");
        if (!tile) return std::unexpected(tile.error());
        options.tile = *tile;
        return options;
    }
    std::optional<std::uint64_t> task_number;
    if (!options.index_from_environment) {
        auto number = count_option(parsed, "--task");
        if (!number) return std::unexpected(number.error());
        task_number = *number;
    }
    auto tasks = count_option(parsed, "--tasks");
    if (!tasks) return std::unexpected(tasks.error());
    if (!task_number && *tasks == 0) {
        return std::unexpected(std::string("--tasks wants a count above 0"));
    }
    if (task_number && (*tasks == 0 || *task_number >= *tasks)) {
        return std::unexpected("--task wants 0 to --tasks - 1, not " +
                               std::to_string(*task_number) + " of " + std::to_string(*tasks));
    }
    options.task = task_number;
    options.tasks = *tasks;
    options.only = value_of(parsed, "--only");
    options.only_file = value_of(parsed, "--only-file");
    if (options.only && options.only_file) {
        return std::unexpected(std::string("render takes --only or --only-file, not both"));
    }
    return options;
}

std::string unknown_command(const std::string& command) {
    std::vector<std::string_view> names;
    for (const TilesCommandHelp& help : tiles_commands()) names.push_back(help.name);
    std::string list;
    for (const std::string_view name : names) {
        list += list.empty() ? "" : ", ";
        list += name;
    }
    const std::string_view nearest = nearest_name(command, names);
    if (nearest.empty()) return "unknown command '" + command + "': use " + list;
    return "unknown command '" + command + "': did you mean '" + std::string(nearest) +
           "'? Commands: " + list;
}

}  // namespace tavelorn
