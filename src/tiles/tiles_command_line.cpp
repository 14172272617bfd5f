#include "tiles/tiles_command_line.h"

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

constexpr std::string_view kUsage =
    R"usage(usage:
  tavelorn-tiles plan <scene.cfg> --tiles COLSxROWS --output-dir DIR [--overwrite]
                      [--format commands|manifest|count] [--renderer PATH] [--threads N]
                      [--commands FILE] [--frames FIRST-LAST]
  tavelorn-tiles render <DIR/manifest.json> (--tile N | --task K --tasks T
                      [--only RANGES | --only-file FILE] | --task-index-from-env
                      [--tasks T [--only RANGES | --only-file FILE]])
                      [--progress-every SECONDS] [--progress-format plain|openjd]
                      [--retries N] [--retry-delay SECONDS]
  tavelorn-tiles status <DIR/manifest.json> [--json | --pending | --failing-hosts]
                      [--stall-after SECONDS]
  tavelorn-tiles commands <DIR/manifest.json> [--pending]
  tavelorn-tiles stitch <DIR/manifest.json> -o <full.ppm | full.png | out.%04d.png>
                      [--partial] [--frames FIRST-LAST]
  tavelorn-tiles watch <DIR/manifest.json | progress.json> [--stitched] [--once]
                      [--interval SECONDS] [--wait-for-file SECONDS] [--stall-after SECONDS]
                      [--preview FILE [--preview-every SECONDS]] [--scene FILE]
  tavelorn-tiles check <scene.cfg | ->
  tavelorn-tiles --help | --version

Renders one image as tiles on any task runner, then puts the tiles together.

plan     Reads the scene's image size, splits it into COLSxROWS tiles whose sizes differ
         by at most one pixel, and writes DIR/manifest.json. With --format commands (the
         default) it prints one tavelorn-raytracer command per tile, with absolute,
         shell-quoted paths. --format manifest prints the manifest, --format count the
         number of tiles. A directory that already holds a plan is refused; --overwrite
         removes that plan's files first. Paths with control characters are refused.
         Warns when each tile would spend most of its time reading the scene and
         building its hierarchy, and suggests a tile count that would not.
         Tile files are named tile-07.PLANID.ppm, zero padded so that they sort.
           --frames FIRST-LAST  plan a frame sequence: the scene names each frame's file
                            with printf's %0Nd (shot.%04d.cfg, frames 1-240), every frame
                            has the same image size and is split into the tiles
                            (1x1 for whole frames); one manifest, tile index =
                            frame position * tiles per frame + tile, files named
                            frame-0007.tile-3.PLANID.ppm
           --renderer PATH  the renderer the tiles are rendered with (default: the
                            tavelorn-raytracer installed beside tavelorn-tiles, else the
                            one found on PATH)
           --threads N      pass --threads N to every render (default: the renderer's
                            own choice, which honours TAVELORN_RAYTRACER_THREADS)
           --commands FILE  also write the commands to FILE, once the plan is written
render   The task wrapper for farms: renders tile N, or every T-th tile from tile K
         (task K of T), of all tiles or of the listed ones (ranges such as 3-7,9, as
         status --pending prints them). Starts the renderer directly, passes SIGTERM,
         SIGINT and SIGHUP on to it, and records beside each tile how its render ended
         (tile-N.PLANID.run.json). Renders only the plan's scene: the renderer reads a
         copy the wrapper checked; the tile image is flushed to disk before it is
         recorded done. The renderer dies with the wrapper. Without --threads in the
         plan or TAVELORN_RAYTRACER_THREADS, gives the renderer one worker per CPU of
         the cgroup's CPU quota (rounded up), where one is set.
           --task-index-from-env  the tile N, or with --tasks the task K, from the first
                                set of SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX,
                                SGE_TASK_ID (from 1), PBS_ARRAY_INDEX (from 1),
                                PBS_ARRAYID (from 1), AWS_BATCH_JOB_ARRAY_INDEX,
                                BATCH_TASK_INDEX (the others from 0)
           --progress-every SECONDS  print a progress line on standard output at most
                                this often while rendering, and always one at the end
                                (default 10; 0: only at the end): how much of the
                                task's tiles is done by their pixels, one decimal,
                                rounded down, as in
             progress: 37.5% (3 of 8 tiles done, tile 6 at row 120 of 640)
           --progress-format plain|openjd  openjd prints Open Job Description's line
                                instead: openjd_progress: 37.5
           --retries N          run a tile that failed transiently (a signal, no memory,
                                no space, an I/O error, the renderer missing) again up
                                to N times, 0 to 10 (default 2)
           --retry-delay SECONDS  the pause before the first retry, doubled for each
                                further one up to 8 times (default 1)
status   Lists every tile not done with its state (not started, rendering, stalled,
         image missing, truncated or unusable, failed, failed transiently, killed, ended
         without a result, unverified), the hosts where two or more tiles failed
         transiently, then a total line saying whether this plan has been stitched (of a
         frame sequence, first a line for each frame not yet stitched). A
         tile is done when its progress file reports all its rows and its image is
         complete, with no other name; a tile the wrapper rendered, only when its run
         ended well from the plan's scene and the image is the one it recorded.
           --json               the same as one JSON object
           --pending            only the tiles not done, as ranges such as 3-7,9
                                (nothing when all are done); of a sequence, the tile
                                indices over all frames, as render --only takes them
           --failing-hosts      only those hosts, comma-separated, as sbatch --exclude
                                takes them (nothing when there are none)
           --stall-after SECONDS  a tile without a report for this long is stalled
                                (default 600)
commands Prints the renderer command of every tile, or with --pending of the tiles not
         done, to render them again.
stitch   Checks every tile is done and assembles them into one image, identical byte for
         byte to a single full render: PNG when the output ends in .png, else PPM.
         Memory stays at a few image rows; the output appears only when complete, and
         is then recorded as this plan's result (DIR/stitched.json). Prints one line
         saying what it wrote. A frame sequence writes one picture per frame, named by
         the output's %0Nd (out.%04d.png gives out.0007.png for frame 7), each recorded
         as that frame's result (DIR/frame-0007.stitched.json).
           --frames FIRST-LAST  only these frames of a sequence; only their tiles
                      need to be done, so each frame can be stitched once rendered
           --partial  write a preview instead: the tiles done so far, each missing
                      tile drawn as a dark grey checkerboard and named on standard
                      error; never recorded as the plan's result, and never written
                      over the plan's stitched image
watch    Shows the render's progress: rows done, throughput and time left, summed over
         the tiles, until every tile is done. Given a progress file instead of a
         manifest, it follows that single render.
           --stitched               for a plan, go on until its stitched image exists
           --interval SECONDS       time between two looks (default 0.5)
           --once                   show the progress one time and stop
           --wait-for-file SECONDS  how long a missing file is waited for (default 5)
           --stall-after SECONDS    give up when nothing progressed for this long
                                    (default 600)
           --preview FILE           for a plan, keep FILE a preview of the tiles done
                                    so far, as stitch --partial writes it
           --preview-every SECONDS  at most this often, and once at the end (default 10)
           --scene FILE             for a progress file, the scene being rendered: the
                                    time left then weighs the rows still to do by what
                                    a coarse probe of the scene finds there (a plan
                                    names its own scene)
check    Shows what the renderer reads from a scene file (image size, camera, counts,
         bounds) and warns, with line and column, about every piece of text it ignores
         or corrects; "-" reads the scene from standard input, named <stdin> in the
         warnings. Exit status 0 without warnings, 1 with warnings, 2 when the file
         cannot be read. plan prints the same warnings on standard error.

Tile paths in the manifest are relative to its directory. Options take their value
as the next argument or after "=". "--" ends the options. COMMAND --help shows one
command's help. Exit status: 0 on success; 1 from status, watch --once and a stalled
watch when tiles are not done; 2 on any failure (the message goes to standard error);
render ends with 0 when every tile rendered, 75 when a tile failed transiently and
none for good (worth running again, perhaps elsewhere), 2 when one failed for good (the
scene, an output path, the arguments), or 128 + a signal that stopped it.

examples:
  tiles=$(tavelorn-tiles plan examples/showcase.cfg --tiles 4x3 --output-dir out/tiles \
      --format count)
  seq 0 $((tiles - 1)) | TAVELORN_RAYTRACER_THREADS=1 \
      parallel -q tavelorn-tiles render out/tiles/manifest.json --tile {}
  tavelorn-tiles status out/tiles/manifest.json
  tavelorn-tiles render out/tiles/manifest.json --task 0 --tasks 1 \
      --only "$(tavelorn-tiles status out/tiles/manifest.json --pending)"
  tavelorn-tiles stitch out/tiles/manifest.json -o out/showcase.png
)usage";

struct ParsedArguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string, std::less<>> values;
    std::vector<std::string> flags;

    bool has(std::string_view flag) const {
        return std::ranges::find(flags, flag) != flags.end();
    }
};

// Options that take a value, and flags, per command.
struct CommandOptions {
    std::vector<std::string_view> valued;
    std::vector<std::string_view> flags;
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

// "unknown option for plan: --tile; did you mean --tiles?", from the command's own lists.
std::string unknown_option(std::string_view command, const std::string& option,
                           const CommandOptions& known) {
    std::string message = "unknown option for " + std::string(command) + ": " + option;
    std::vector<std::string_view> names = known.valued;
    names.insert(names.end(), known.flags.begin(), known.flags.end());
    const std::string_view nearest = nearest_name(option, names);
    if (!nearest.empty()) message += "; did you mean " + std::string(nearest) + "?";
    return message;
}

std::expected<ParsedArguments, std::string> split_arguments(
    std::string_view command, std::span<const std::string> arguments,
    const CommandOptions& known) {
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
            if (std::ranges::find(known.flags, name) != known.flags.end()) {
                return std::unexpected(name + " takes no value");
            }
            if (std::ranges::find(known.valued, name) == known.valued.end()) {
                return std::unexpected(unknown_option(command, name, known));
            }
            parsed.values[name] = argument.substr(equals + 1);
            continue;
        }
        if (std::ranges::find(known.flags, argument) != known.flags.end()) {
            parsed.flags.push_back(argument);
            continue;
        }
        if (std::ranges::find(known.valued, argument) == known.valued.end()) {
            return std::unexpected(unknown_option(command, argument, known));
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
    const auto parsed = split_arguments("plan", arguments,
                                        {{"--tiles", "--output-dir", "--format", "--renderer",
                                          "--threads", "--commands", "--frames"},
                                         {"--overwrite"}});
    if (!parsed) return std::unexpected(parsed.error());
    PlanOptions options;
    auto scene = one_positional(*parsed, "plan", "a scene file");
    if (!scene) return std::unexpected(scene.error());
    options.scene_path = std::move(*scene);
    if (const auto frames = value_of(*parsed, "--frames")) {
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
    } else if (format == "count") {
        options.format = PlanFormat::kCount;
    } else if (format != "commands") {
        return std::unexpected("--format wants commands, manifest or count, not '" + format +
                               "'");
    }
    options.overwrite = parsed->has("--overwrite");
    options.commands_file = value_of(*parsed, "--commands");
    if (options.commands_file && options.commands_file->empty()) {
        return std::unexpected(std::string("--commands is empty"));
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
    const auto parsed =
        split_arguments("stitch", arguments, {{"-o", "--output", "--frames"}, {"--partial"}});
    if (!parsed) return std::unexpected(parsed.error());
    auto manifest = one_positional(*parsed, "stitch", "a manifest file");
    if (!manifest) return std::unexpected(manifest.error());
    const auto output = value_of(*parsed, "--output");
    if (!output || output->empty()) return std::unexpected(std::string("stitch needs -o FILE"));
    StitchOptions options{std::move(*manifest), *output, parsed->has("--partial")};
    if (const auto frames = value_of(*parsed, "--frames")) {
        auto range = parse_frame_range(*frames);
        if (!range) return std::unexpected(range.error());
        options.frames = *range;
    }
    return options;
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

std::expected<TilesCommand, std::string> parse_watch(std::span<const std::string> arguments) {
    const auto parsed = split_arguments(
        "watch", arguments,
        {{"--interval", "--wait-for-file", "--stall-after", "--preview", "--preview-every",
          "--scene"},
         {"--once", "--stitched"}});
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
    if (const auto wait = value_of(*parsed, "--wait-for-file")) {
        const auto parsed_wait = parse_wait("--wait-for-file", *wait);
        if (!parsed_wait) return std::unexpected(parsed_wait.error());
        options.wait_for_file = *parsed_wait;
    }
    if (auto stall = read_stall_after(*parsed, options.stall_after); !stall) {
        return std::unexpected(stall.error());
    }
    if (const auto scene = value_of(*parsed, "--scene")) options.scene = *scene;
    options.once = parsed->has("--once");
    options.until_stitched = parsed->has("--stitched");
    if (auto preview = read_watch_preview(*parsed, options); !preview) {
        return std::unexpected(preview.error());
    }
    return options;
}

std::expected<TilesCommand, std::string> parse_status(std::span<const std::string> arguments) {
    const auto parsed =
        split_arguments("status", arguments,
                        {{"--stall-after"}, {"--json", "--pending", "--failing-hosts"}});
    if (!parsed) return std::unexpected(parsed.error());
    StatusOptions options;
    auto manifest = one_positional(*parsed, "status", "a manifest file");
    if (!manifest) return std::unexpected(manifest.error());
    options.manifest_path = std::move(*manifest);
    const int formats = static_cast<int>(parsed->has("--json")) +
                        static_cast<int>(parsed->has("--pending")) +
                        static_cast<int>(parsed->has("--failing-hosts"));
    if (formats > 1) {
        return std::unexpected(
            std::string("status takes one of --json, --pending and --failing-hosts"));
    }
    if (parsed->has("--json")) options.format = StatusFormat::kJson;
    if (parsed->has("--pending")) options.format = StatusFormat::kPending;
    if (parsed->has("--failing-hosts")) options.format = StatusFormat::kFailingHosts;
    if (auto stall = read_stall_after(*parsed, options.stall_after); !stall) {
        return std::unexpected(stall.error());
    }
    return options;
}

std::expected<TilesCommand, std::string> parse_commands(
    std::span<const std::string> arguments) {
    const auto parsed = split_arguments("commands", arguments, {{}, {"--pending"}});
    if (!parsed) return std::unexpected(parsed.error());
    auto manifest = one_positional(*parsed, "commands", "a manifest file");
    if (!manifest) return std::unexpected(manifest.error());
    return CommandsOptions{std::move(*manifest), parsed->has("--pending")};
}

std::expected<TilesCommand, std::string> parse_check(std::span<const std::string> arguments) {
    const auto parsed = split_arguments("check", arguments, {});
    if (!parsed) return std::unexpected(parsed.error());
    auto scene = one_positional(*parsed, "check", "a scene file");
    if (!scene) return std::unexpected(scene.error());
    return CheckOptions{std::move(*scene)};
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

std::expected<TilesCommand, std::string> parse_render(std::span<const std::string> arguments) {
    const auto parsed = split_arguments(
        "render", arguments,
        {{"--tile", "--task", "--tasks", "--only", "--only-file", "--progress-every",
          "--progress-format", "--retries", "--retry-delay"},
         {"--task-index-from-env"}});
    if (!parsed) return std::unexpected(parsed.error());
    RenderTaskOptions options;
    auto manifest = one_positional(*parsed, "render", "a manifest file");
    if (!manifest) return std::unexpected(manifest.error());
    options.manifest_path = std::move(*manifest);
    if (auto progress = read_progress_options(*parsed, options); !progress) {
        return std::unexpected(progress.error());
    }
    if (auto retries = read_retries(*parsed, options); !retries) {
        return std::unexpected(retries.error());
    }
    options.index_from_environment = parsed->has("--task-index-from-env");
    bool one_tile = value_of(*parsed, "--tile").has_value();
    bool task = value_of(*parsed, "--task") || value_of(*parsed, "--tasks");
    if (options.index_from_environment) {
        if (one_tile || value_of(*parsed, "--task")) {
            return std::unexpected(
                std::string("--task-index-from-env takes the place of --tile and --task"));
        }
        // The index is the task of --tasks T, else the tile; read when the plan is.
        one_tile = !task;
        if (one_tile) {
            if (value_of(*parsed, "--only") || value_of(*parsed, "--only-file")) {
                return std::unexpected(std::string("--only goes with --tasks"));
            }
            return options;
        }
    }
    const bool listed = value_of(*parsed, "--only") || value_of(*parsed, "--only-file");
    if (one_tile == task) {
        return std::unexpected(
            std::string("render takes --tile N, or --task K with --tasks T"));
    }
    if (one_tile) {
        if (listed) return std::unexpected(std::string("--only goes with --task, not --tile"));
        auto tile = count_option(*parsed, "--tile");
        if (!tile) return std::unexpected(tile.error());
        options.tile = *tile;
        return options;
    }
    std::optional<std::uint64_t> task_number;
    if (!options.index_from_environment) {
        auto number = count_option(*parsed, "--task");
        if (!number) return std::unexpected(number.error());
        task_number = *number;
    }
    auto tasks = count_option(*parsed, "--tasks");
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
    options.only = value_of(*parsed, "--only");
    options.only_file = value_of(*parsed, "--only-file");
    if (options.only && options.only_file) {
        return std::unexpected(std::string("render takes --only or --only-file, not both"));
    }
    return options;
}

using CommandParser = std::expected<TilesCommand, std::string> (*)(
    std::span<const std::string> arguments, const std::string& default_renderer);

// Every command by name; a new one is a parser and a line here.
struct NamedCommand {
    std::string_view name;
    CommandParser parse;
};

const NamedCommand kCommands[] = {
    {"plan", parse_plan},
    {"status",
     [](std::span<const std::string> a, const std::string&) { return parse_status(a); }},
    {"commands",
     [](std::span<const std::string> a, const std::string&) { return parse_commands(a); }},
    {"stitch",
     [](std::span<const std::string> a, const std::string&) { return parse_stitch(a); }},
    {"watch",
     [](std::span<const std::string> a, const std::string&) { return parse_watch(a); }},
    {"check",
     [](std::span<const std::string> a, const std::string&) { return parse_check(a); }},
    {"render",
     [](std::span<const std::string> a, const std::string&) { return parse_render(a); }},
};

// "unknown command 'stauts': did you mean 'status'? Commands: ...", or the list alone when
// no command is near.
std::string unknown_command(const std::string& command) {
    std::vector<std::string_view> names;
    for (const NamedCommand& named : kCommands) names.push_back(named.name);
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

bool is_command(std::string_view name) {
    return std::ranges::any_of(kCommands,
                               [&](const NamedCommand& named) { return named.name == name; });
}

}  // namespace

std::expected<TilesCommand, std::string> parse_tiles_command_line(
    std::span<const std::string> arguments, const std::string& default_renderer) {
    // Up to "--": after it even "--help" is a file name.
    const auto options_end = std::ranges::find(arguments, std::string("--"));
    const std::span<const std::string> options(arguments.begin(), options_end);
    // "status --help" and "help status" ask about one command; a mistyped one gets the
    // suggestion an unknown command gets, not the whole help.
    const auto help_about =
        [](const std::string& name) -> std::expected<TilesCommand, std::string> {
        if (is_command(name)) return HelpRequest{name};
        if (name.empty() || name == "help" || name.starts_with("-")) return HelpRequest{};
        return std::unexpected(unknown_command(name));
    };
    for (const std::string& argument : options) {
        if (argument == "--help" || argument == "-h") return help_about(arguments.front());
    }
    for (const std::string& argument : options) {
        if (argument == "--version") return VersionRequest{};
    }
    if (arguments.empty()) return std::unexpected(std::string("missing command"));
    const std::string& command = arguments.front();
    const auto rest = arguments.subspan(1);
    if (command == "help") return help_about(rest.empty() ? std::string() : rest.front());
    for (const NamedCommand& named : kCommands) {
        if (command == named.name) return named.parse(rest, default_renderer);
    }
    return std::unexpected(unknown_command(command));
}

std::string tiles_usage(std::string_view command) {
    if (command.empty()) return std::string(kUsage);
    // The command's synopsis lines (continued by deeper indented ones) and its paragraph
    // (continued by indented lines).
    const std::string synopsis = "  tavelorn-tiles " + std::string(command) + " ";
    const std::string paragraph = std::string(command) + " ";
    std::string lines;
    std::string text = "usage:\n";
    bool synopsis_block = true;
    bool in_synopsis = false;
    bool in_paragraph = false;
    std::string_view rest = kUsage;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) synopsis_block = false;  // the examples repeat the synopsis form
        if (synopsis_block && line.starts_with(synopsis)) {
            in_synopsis = true;
        } else if (in_synopsis && !line.starts_with("                      ")) {
            in_synopsis = false;
        }
        if (line.starts_with(paragraph)) {
            in_paragraph = true;
        } else if (in_paragraph && !line.starts_with(" ")) {
            in_paragraph = false;
        }
        if (in_synopsis) text += std::string(line) + "\n";
        if (in_paragraph) lines += std::string(line) + "\n";
    }
    return text + "\n" + lines;
}

}  // namespace tavelorn
