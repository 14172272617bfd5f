#include "tiles/tiles_command_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <vector>

#include "base/parse_count.h"

namespace tavelorn {

namespace {

// Longer than an hour between two looks is not watching any more.
constexpr double kMaxIntervalSeconds = 3600.0;

constexpr std::string_view kUsage =
    R"(usage:
  tavelorn-tiles plan <scene.cfg> --tiles COLSxROWS --output-dir DIR
                      [--format commands|manifest] [--renderer PATH] [--threads N]
  tavelorn-tiles stitch <DIR/manifest.json> -o <full.ppm>
  tavelorn-tiles watch <DIR/manifest.json | progress.json> [--interval SECONDS] [--once]
  tavelorn-tiles check <scene.cfg>
  tavelorn-tiles --help

Renders one image as tiles on any task runner, then puts the tiles together.

plan     Reads the scene's image size, splits it into COLSxROWS tiles whose sizes differ
         by at most one pixel, and writes DIR/manifest.json. With --format commands (the
         default) it prints one tavelorn-raytracer command per tile, with absolute,
         shell-quoted paths, ready for GNU parallel, a Slurm array or any task runner.
         With --format manifest it prints the manifest instead.
           --renderer PATH  the renderer the commands start (default: the
                            tavelorn-raytracer installed beside tavelorn-tiles, else the
                            one found on PATH)
           --threads N      add --threads N to every command (default: the renderer's
                            own choice, which honours TAVELORN_RAYTRACER_THREADS)
stitch   Checks every tile (P6 header, size of its window, maxval 255, exact file size)
         and assembles them into one PPM, identical byte for byte to a single full
         render. Memory stays at a few image rows; the output appears only when complete.
watch    Shows the render's progress: rows done, throughput and time left, summed over
         the tiles' progress files, until every tile has finished. Given a progress file
         instead of a manifest, it follows that single render.
           --interval SECONDS  time between two looks (default 0.5)
           --once              show the progress one time and stop
check    Shows what the renderer reads from a scene file (image size, camera, counts,
         bounds) and warns, with line and column, about every piece of text it ignores
         or corrects. Exit status 0 without warnings, 1 with warnings, 2 when the file
         cannot be read. plan prints the same warnings on standard error.

Tile paths in the manifest are relative to its directory. Exit status: 0 on success,
2 on any failure (the message goes to standard error).

examples:
  tavelorn-tiles plan examples/showcase.cfg --tiles 4x3 --output-dir out/tiles > commands.txt
  parallel --jobs 4 < commands.txt
  tavelorn-tiles watch out/tiles/manifest.json
  tavelorn-tiles stitch out/tiles/manifest.json -o out/showcase.ppm
)";

struct ParsedArguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string, std::less<>> values;
    bool once = false;
};

// Options that take a value, and flags, per command.
struct CommandOptions {
    std::vector<std::string_view> valued;
    std::vector<std::string_view> flags;
};

std::expected<ParsedArguments, std::string> split_arguments(
    std::string_view command, std::span<const std::string> arguments,
    const CommandOptions& known) {
    ParsedArguments parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.size() < 2 || argument.front() != '-') {
            parsed.positional.push_back(argument);
            continue;
        }
        if (std::ranges::find(known.flags, argument) != known.flags.end()) {
            parsed.once = true;
            continue;
        }
        if (std::ranges::find(known.valued, argument) == known.valued.end()) {
            return std::unexpected("unknown option for " + std::string(command) + ": " +
                                   argument);
        }
        if (i + 1 == arguments.size()) return std::unexpected("missing value for " + argument);
        parsed.values[argument == "-o" ? "--output" : argument] = arguments[++i];
    }
    return parsed;
}

std::expected<std::string, std::string> one_positional(const ParsedArguments& parsed,
                                                       std::string_view command,
                                                       std::string_view what) {
    if (parsed.positional.empty()) {
        return std::unexpected(std::string(command) + " needs " + std::string(what));
    }
    if (parsed.positional.size() > 1) {
        return std::unexpected("unexpected argument for " + std::string(command) + ": " +
                               parsed.positional[1]);
    }
    return parsed.positional.front();
}

std::optional<std::string> value_of(const ParsedArguments& parsed, std::string_view option) {
    const auto found = parsed.values.find(option);
    if (found == parsed.values.end()) return std::nullopt;
    return found->second;
}

std::expected<TilesCommand, std::string> parse_plan(std::span<const std::string> arguments,
                                                    const std::string& default_renderer) {
    const auto parsed = split_arguments(
        "plan", arguments,
        {{"--tiles", "--output-dir", "--format", "--renderer", "--threads"}, {}});
    if (!parsed) return std::unexpected(parsed.error());
    PlanOptions options;
    auto scene = one_positional(*parsed, "plan", "a scene file");
    if (!scene) return std::unexpected(scene.error());
    options.scene_path = std::move(*scene);

    const auto tiles = value_of(*parsed, "--tiles");
    if (!tiles) return std::unexpected(std::string("plan needs --tiles COLSxROWS"));
    auto grid = parse_tile_grid(*tiles);
    if (!grid) return std::unexpected(grid.error());
    options.grid = *grid;

    const auto directory = value_of(*parsed, "--output-dir");
    if (!directory || directory->empty()) {
        return std::unexpected(std::string("plan needs --output-dir DIR"));
    }
    options.output_dir = *directory;

    const std::string format = value_of(*parsed, "--format").value_or("commands");
    if (format == "manifest") {
        options.format = PlanFormat::kManifest;
    } else if (format != "commands") {
        return std::unexpected("--format wants commands or manifest, not '" + format + "'");
    }
    options.renderer = value_of(*parsed, "--renderer").value_or(default_renderer);
    if (options.renderer.empty()) return std::unexpected(std::string("--renderer is empty"));
    if (const auto threads = value_of(*parsed, "--threads")) {
        options.threads = parse_count(*threads);
        if (!options.threads) {
            return std::unexpected("--threads wants a count, not '" + *threads + "'");
        }
    }
    return options;
}

std::expected<TilesCommand, std::string> parse_stitch(std::span<const std::string> arguments) {
    const auto parsed = split_arguments("stitch", arguments, {{"-o", "--output"}, {}});
    if (!parsed) return std::unexpected(parsed.error());
    auto manifest = one_positional(*parsed, "stitch", "a manifest file");
    if (!manifest) return std::unexpected(manifest.error());
    const auto output = value_of(*parsed, "--output");
    if (!output || output->empty()) return std::unexpected(std::string("stitch needs -o FILE"));
    return StitchOptions{std::move(*manifest), *output};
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

std::expected<TilesCommand, std::string> parse_watch(std::span<const std::string> arguments) {
    const auto parsed = split_arguments("watch", arguments, {{"--interval"}, {"--once"}});
    if (!parsed) return std::unexpected(parsed.error());
    WatchOptions options;
    auto path = one_positional(*parsed, "watch", "a manifest or progress file");
    if (!path) return std::unexpected(path.error());
    options.path = std::move(*path);
    if (const auto interval = value_of(*parsed, "--interval")) {
        const auto parsed_interval = parse_interval(*interval);
        if (!parsed_interval) return std::unexpected(parsed_interval.error());
        options.interval = *parsed_interval;
    }
    options.once = parsed->once;
    return options;
}

std::expected<TilesCommand, std::string> parse_check(std::span<const std::string> arguments) {
    const auto parsed = split_arguments("check", arguments, {});
    if (!parsed) return std::unexpected(parsed.error());
    auto scene = one_positional(*parsed, "check", "a scene file");
    if (!scene) return std::unexpected(scene.error());
    return CheckOptions{std::move(*scene)};
}

}  // namespace

std::expected<TilesCommand, std::string> parse_tiles_command_line(
    std::span<const std::string> arguments, const std::string& default_renderer) {
    for (const std::string& argument : arguments) {
        if (argument == "--help" || argument == "-h") return HelpRequest{};
    }
    if (arguments.empty()) return std::unexpected(std::string("missing command"));
    const std::string& command = arguments.front();
    const auto rest = arguments.subspan(1);
    if (command == "help") return HelpRequest{};
    if (command == "plan") return parse_plan(rest, default_renderer);
    if (command == "stitch") return parse_stitch(rest);
    if (command == "watch") return parse_watch(rest);
    if (command == "check") return parse_check(rest);
    return std::unexpected("unknown command '" + command + "': use plan, stitch or watch");
}

std::string_view tiles_usage() { return kUsage; }

}  // namespace tavelorn
