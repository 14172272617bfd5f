#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "tiles/state/task_progress.h"

namespace tavelorn {

// How often a tile that failed transiently is run again before the task gives up, and
// the pause before the first retry, doubled for each further one up to kMaxRetryDelayGrowth
// times the first: a full /tmp or a stale network handle often clears within seconds, and
// a farm retries the task itself after that.
inline constexpr std::uint64_t kDefaultRetries = 2;
inline constexpr std::uint64_t kMaxRetries = 10;
inline constexpr std::chrono::milliseconds kDefaultRetryDelay{1000};
inline constexpr std::uint64_t kMaxRetryDelayGrowth = 8;

// The pause before retry number `retry` (from 1): first, 2 first, 4 first, 8 first, 8 first...
std::chrono::milliseconds retry_delay(std::chrono::milliseconds first, std::uint64_t retry);

// Which tiles one task of a farm renders: one tile, or every tasks-th tile of the plan
// (or of the tiles listed) starting at position task, so that any number of tiles fits
// any array limit.
struct RenderTaskOptions {
    std::string manifest_path;
    std::optional<std::uint64_t> tile;
    std::optional<std::uint64_t> task;
    std::optional<std::uint64_t> tasks;
    std::optional<std::string> only;       // tile ranges such as "3-7,9"
    std::optional<std::string> only_file;  // a file holding them (status --pending > FILE)
    bool index_from_environment = false;   // the tile, or the task, from the engine
    std::chrono::milliseconds progress_every{
        static_cast<std::int64_t>(kDefaultProgressEverySeconds * 1000)};
    ProgressLineFormat progress_format = ProgressLineFormat::kPlain;
    std::uint64_t retries = kDefaultRetries;
    std::chrono::milliseconds retry_delay = kDefaultRetryDelay;

    friend bool operator==(const RenderTaskOptions&, const RenderTaskOptions&) = default;
};

// What the wrapper says at the end, and its exit status: that of the worst way a tile
// ended (exit_status_of), or 128 + the signal when a signal stopped the task.
struct RenderTaskOutcome {
    int exit_status = 0;
    std::string report;  // one line per tile, for standard error
};

// Reads only the manifest's head (never its tile list or other tiles' files, so a task's
// start-up cost does not grow with the plan) and the scene once, into memory, checking it
// against the plan's fingerprint (in a frame sequence each tile's frame's scene, read once
// for the task's tiles of that frame in a row). Renders each of the task's tiles in turn by
// starting the renderer directly with the tile's window and files and that in-memory copy, so
// that an edit of the scene file cannot reach it. Beside each tile it records, each time as a
// whole file in room taken before the render, when and where the run started (with the
// renderer's process id) and how it ended, with the scene's fingerprint and the finished
// image's identity (tile_run_record.h); the image and its directory are flushed to disk
// first. A run that failed transiently is run again, up to options.retries times after a
// pause, each earlier run kept in the record; a record of an earlier task's runs of the
// tile passes its attempts on. A signal is passed on to the renderer, and no further
// tile starts; the renderer is killed if the wrapper dies. Without a worker count in the
// plan or the environment, the renderer gets the CPUs of the cgroup's quota
// (allocated_threads.h). Progress lines (task_progress.h) go to show_progress while the
// tiles render and once at the end.
std::expected<RenderTaskOutcome, std::string> render_task(
    const RenderTaskOptions& options, const TaskProgress::LineSink& show_progress = {});

}  // namespace tavelorn
