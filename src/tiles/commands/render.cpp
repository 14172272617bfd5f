#include "tiles/commands/render.h"

#include <unistd.h>

#include <chrono>
#include <optional>
#include <vector>

#include "base/replace_file.h"
#include "tiles/commands/task_index_env.h"
#include "tiles/plan/manifest.h"
#include "tiles/plan/plan_lock.h"
#include "tiles/plan/scene_fingerprint.h"
#include "tiles/plan/tile_ranges.h"
#include "tiles/state/tile_end_class.h"
#include "tiles/state/tile_file.h"
#include "tiles/state/tile_run_record.h"
#include "tiles/system/allocated_threads.h"
#include "tiles/system/renderer_process.h"
#include "tiles/system/reserved_file.h"
#include "tiles/system/tile_io.h"

namespace tavelorn {

namespace {

// A tile list is ranges, far smaller than the manifest it indexes.
constexpr std::uint64_t kMaxTileListBytes = 64 * 1024 * 1024;
constexpr int kSignalStatusBase = 128;
// The exit status recorded for a failure of the wrapper's own: the renderer's for its own.
constexpr int kRendererFailureStatus = 2;
// Room taken for each record before the render: far more than a record with the longest
// line kept and the most earlier attempts kept (each byte of their lines escaped as six)
// needs.
constexpr std::uint64_t kRecordRoom = 32 * 1024;
constexpr std::size_t kMaxRecordedLine = 1024;
// Where the renderer finds the scene the wrapper checked (kInheritedFd).
constexpr const char* kInheritedScenePath = "/proc/self/fd/3";

std::int64_t now_unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::expected<std::vector<std::size_t>, std::string> chosen_tiles(
    const RenderTaskOptions& options, std::size_t tile_count) {
    if (options.tile) {
        if (*options.tile >= tile_count) {
            return std::unexpected("no tile " + std::to_string(*options.tile) + " in " +
                                   options.manifest_path + ": it has tiles 0 to " +
                                   std::to_string(tile_count - 1));
        }
        return std::vector<std::size_t>{static_cast<std::size_t>(*options.tile)};
    }
    std::vector<std::size_t> all;
    if (options.only_file) {
        const auto text = read_regular_file(*options.only_file, kMaxTileListBytes);
        if (!text)
            return std::unexpected("cannot read " + *options.only_file + ": " + text.error());
        auto listed = parse_tile_ranges(*text, tile_count);
        if (!listed) return std::unexpected(*options.only_file + ": " + listed.error());
        all = std::move(*listed);
    } else if (options.only) {
        auto listed = parse_tile_ranges(*options.only, tile_count);
        if (!listed) return std::unexpected("--only: " + listed.error());
        all = std::move(*listed);
    } else {
        // Every tasks-th tile from task, without listing the plan's tiles.
        std::vector<std::size_t> mine;
        const std::uint64_t step = *options.tasks;
        for (std::uint64_t i = *options.task; step != 0 && i < tile_count; i += step) {
            mine.push_back(static_cast<std::size_t>(i));
            if (tile_count - i <= step) break;  // the next step would pass the end
        }
        return mine;
    }
    return tiles_of_task(all, *options.task, *options.tasks);
}

std::string absolute_tile_path(const std::string& manifest_path, const std::string& path) {
    const std::string resolved = resolve_manifest_path(manifest_path, path);
    return absolute_path(resolved).value_or(resolved);
}

std::vector<std::string> renderer_arguments(const Manifest& manifest,
                                            const std::string& manifest_path,
                                            const ManifestTile& tile) {
    const auto absolute = [&](const std::string& path) {
        return absolute_tile_path(manifest_path, path);
    };
    std::vector<std::string> argv = {manifest.renderer,
                                     kInheritedScenePath,
                                     "--x-start",
                                     std::to_string(tile.window.x_start),
                                     "--x-end",
                                     std::to_string(tile.window.x_end),
                                     "--y-start",
                                     std::to_string(tile.window.y_start),
                                     "--y-end",
                                     std::to_string(tile.window.y_end),
                                     "-o",
                                     absolute(tile.output),
                                     "--progress-file",
                                     absolute(tile.progress)};
    if (const auto threads = task_thread_count(manifest.threads)) {
        argv.push_back("--threads");
        argv.push_back(std::to_string(*threads));
    }
    return argv;
}

// Tile index of the manifest: made from the grid when the list was left unread.
ManifestTile task_tile(const Manifest& manifest, std::size_t index) {
    if (manifest.tiles.empty()) return planned_tile(manifest, index);
    return manifest.tiles[index];
}

// The verified scene of each tile's frame, read once for the tiles of one frame in a row.
class TaskScenes {
  public:
    explicit TaskScenes(const Manifest& manifest) : manifest_(manifest) {}

    const std::expected<VerifiedScene, std::string>& for_tile(std::size_t index) {
        std::size_t frame = 0;
        if (!manifest_.frames.empty()) {
            frame = index / (manifest_.grid->columns * manifest_.grid->rows);
        }
        if (!scene_ || frame != frame_) {
            frame_ = frame;
            if (manifest_.frames.empty()) {
                scene_.emplace(copy_planned_scene(manifest_));
            } else {
                scene_.emplace(copy_planned_scene(frame_plan(manifest_, frame)));
            }
        }
        return *scene_;
    }

  private:
    const Manifest& manifest_;
    std::size_t frame_ = 0;
    std::optional<std::expected<VerifiedScene, std::string>> scene_;
};

std::vector<TaskTile> progress_tiles(const std::string& manifest_path, const Manifest& manifest,
                                     const std::vector<std::size_t>& indices) {
    std::vector<TaskTile> tiles;
    for (const std::size_t index : indices) {
        const ManifestTile tile = task_tile(manifest, index);
        tiles.push_back({tile.index, tile.window.width(), tile.window.height(),
                         absolute_tile_path(manifest_path, tile.progress)});
    }
    return tiles;
}

std::string ended_text(const TileRunRecord& record) {
    if (record.signal) {
        return "killed by signal " + std::to_string(*record.signal) + attempts_note(record);
    }
    if (record.exit_status && *record.exit_status == 0) return "rendered";
    return failure_heading(record) + ": " + run_failure_text(record);
}

void keep_latest_attempts(std::vector<TileAttempt>& attempts) {
    if (attempts.size() > kMaxKeptAttempts) {
        attempts.erase(attempts.begin(),
                       attempts.end() - static_cast<std::ptrdiff_t>(kMaxKeptAttempts));
    }
}

// What the earlier runs of the tile left in its record, as attempts before the next run.
std::vector<TileAttempt> earlier_attempts(const std::string& record_path,
                                          const std::string& plan_id, std::uint64_t tile) {
    const auto earlier = read_run_record(record_path);
    if (!earlier || earlier->plan_id != plan_id || earlier->tile != tile) return {};
    std::vector<TileAttempt> attempts = earlier->earlier_attempts;
    if (earlier->ended() && end_class_of(*earlier) != TileEndClass::kDone) {
        attempts.push_back(as_attempt(*earlier));
    }
    // A record written by hand may hold more than the room taken for one.
    for (TileAttempt& attempt : attempts)
        attempt.last_line.resize(std::min(attempt.last_line.size(), kMaxAttemptLine));
    keep_latest_attempts(attempts);
    return attempts;
}

void keep_attempt(TileRunRecord& record) {
    record.earlier_attempts.push_back(as_attempt(record));
    keep_latest_attempts(record.earlier_attempts);
}

// One run of the renderer into record, whose start is written to start_file before the
// renderer runs. A finished image is flushed to disk and identified before the record
// can call it done.
void run_renderer_once(const RenderTaskOptions& options, const Manifest& manifest,
                       const ManifestTile& tile, const VerifiedScene& scene,
                       ReservedFile start_file, ForwardedSignals& signals,
                       TaskProgress& progress, TileRunRecord& record) {
    record.scene = scene.fingerprint;
    bool plan_replaced = false;
    ProcessSetup setup;
    setup.inherited_fd = scene.memory.fd();
    setup.tick_every = progress.look_every();
    setup.on_tick = [&] { progress.look(); };
    setup.before_start = [&](pid_t renderer) -> std::expected<void, std::string> {
        record.renderer_pid = renderer;
        // Nothing of this plan is written where another plan was made meanwhile.
        const auto current = lock_current_plan(options.manifest_path, manifest.plan_id);
        if (!current) {
            plan_replaced = true;
            return std::unexpected(current.error());
        }
        return start_file.commit(format_run_record(record), false);
    };
    const auto ended =
        signals.run(renderer_arguments(manifest, options.manifest_path, tile), setup);
    record.ended_unix_ms = now_unix_ms();
    if (!ended) {
        record.exit_status = kRendererFailureStatus;
        record.last_line = ended.error();
        // Not started: the renderer is missing or not executable here, or the host is
        // out of processes or descriptors; another host may well have them.
        record.end_class =
            plan_replaced ? TileEndClass::kFailedPermanent : TileEndClass::kFailedTransient;
        return;
    }
    record.exit_status = ended->exit_status;
    record.signal = ended->signal;
    record.last_line = ended->last_line;
    record.end_class =
        classify_renderer_end(record.exit_status, record.signal, record.last_line);
    if (record.end_class != TileEndClass::kDone) return;
    const auto image =
        take_tile_identity(absolute_tile_path(options.manifest_path, tile.output), true);
    if (image) {
        record.image = *image;
    } else {
        record.exit_status = kRendererFailureStatus;
        record.last_line = image.error();
        record.end_class = classify_failure_text(record.last_line);
    }
}

// One tile: the record's room is taken first, so that how the run ended can always be
// written; each run's start record, with the renderer's process id, is written before
// the renderer runs. A transient failure is run again after a pause, while retries are
// left, no signal came and there is room for the next start record.
std::expected<TileRunRecord, std::string> render_tile(
    const RenderTaskOptions& options, const Manifest& manifest, const ManifestTile& tile,
    const std::expected<VerifiedScene, std::string>& scene, const std::string& host,
    ForwardedSignals& signals, TaskProgress& progress) {
    const std::string record_path =
        resolve_manifest_path(options.manifest_path, tile_run_record_name(tile));
    auto end_file = ReservedFile::reserve(record_path, kRecordRoom);
    if (!end_file) return std::unexpected(end_file.error());
    TileRunRecord record;
    record.plan_id = manifest.plan_id;
    record.tile = tile.index;
    record.host = host;
    record.pid = ::getpid();
    record.earlier_attempts = earlier_attempts(record_path, manifest.plan_id, tile.index);
    record.started_unix_ms = now_unix_ms();
    if (scene) {
        auto first_start = ReservedFile::reserve(record_path, kRecordRoom);
        if (!first_start) return std::unexpected(first_start.error());
        std::optional<ReservedFile> start_file(std::move(*first_start));
        for (std::uint64_t retry = 1;; ++retry) {
            run_renderer_once(options, manifest, tile, *scene, std::move(*start_file), signals,
                              progress, record);
            start_file.reset();
            if (record.end_class != TileEndClass::kFailedTransient || retry > options.retries ||
                !signals.wait_without_signal(retry_delay(options.retry_delay, retry))) {
                break;
            }
            auto next_start = ReservedFile::reserve(record_path, kRecordRoom);
            if (!next_start) break;  // the failure stands: no room to record another run
            start_file.emplace(std::move(*next_start));
            keep_attempt(record);
            record.renderer_pid.reset();
            record.exit_status.reset();
            record.signal.reset();
            record.ended_unix_ms.reset();
            record.last_line.clear();
            record.end_class.reset();
            record.started_unix_ms = now_unix_ms();
        }
    } else {
        record.ended_unix_ms = now_unix_ms();
        record.exit_status = kRendererFailureStatus;
        record.last_line = scene.error();
        record.end_class = classify_failure_text(record.last_line);
    }
    if (record.last_line.size() > kMaxRecordedLine) record.last_line.resize(kMaxRecordedLine);
    // Held until the end record is written.
    const auto current = lock_current_plan(options.manifest_path, manifest.plan_id);
    if (!current) return std::unexpected(current.error());
    if (auto written = end_file->commit(format_run_record(record), true); !written) {
        return std::unexpected(written.error());
    }
    return record;
}

}  // namespace

std::chrono::milliseconds retry_delay(std::chrono::milliseconds first, std::uint64_t retry) {
    std::uint64_t growth = 1;
    for (std::uint64_t i = 1; i < retry && growth < kMaxRetryDelayGrowth; ++i) growth *= 2;
    return first * static_cast<std::int64_t>(growth);
}

std::expected<RenderTaskOutcome, std::string> render_task(
    const RenderTaskOptions& options, const TaskProgress::LineSink& show_progress) {
    const auto manifest = read_manifest_head(options.manifest_path);
    if (!manifest) return std::unexpected(manifest.error());
    const auto task = with_environment_index(options, plan_tile_count(*manifest),
                                             process_environment_variable);
    if (!task) return std::unexpected(task.error());
    const auto tiles = chosen_tiles(*task, plan_tile_count(*manifest));
    if (!tiles) return std::unexpected(tiles.error());

    ForwardedSignals signals;
    if (auto ready = signals.ready(); !ready) return std::unexpected(ready.error());
    const std::string host = host_name().value_or("unknown");
    // Read once for all the task's tiles of a frame; a scene that is not the plan's fails
    // each.
    TaskScenes scenes(*manifest);
    RenderTaskOutcome outcome;
    TileEndClass worst = TileEndClass::kDone;
    TaskProgress progress(progress_tiles(options.manifest_path, *manifest, *tiles),
                          options.progress_format, options.progress_every, show_progress);
    for (std::size_t position = 0; position < tiles->size(); ++position) {
        if (const auto signal = signals.received()) {
            outcome.exit_status = kSignalStatusBase + *signal;
            break;
        }
        const std::size_t index = (*tiles)[position];
        const ManifestTile tile = task_tile(*manifest, index);
        progress.tile_starting(position);
        const auto record = render_tile(options, *manifest, tile, scenes.for_tile(index), host,
                                        signals, progress);
        // What was said of earlier tiles still reaches the log before the error.
        if (!record) return std::unexpected(outcome.report + record.error());
        progress.tile_ended(position, end_class_of(*record) == TileEndClass::kDone);
        outcome.report += tile_label(tile) + ": " + ended_text(*record) + "\n";
        worst = worse_end(worst, end_class_of(*record));
    }
    progress.finish();
    // A cancelled task says so; a farm that cancelled it will not retry it either way.
    const auto signal = signals.received();
    outcome.exit_status = signal ? kSignalStatusBase + *signal : exit_status_of(worst);
    return outcome;
}

}  // namespace tavelorn
