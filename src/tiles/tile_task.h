#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tavelorn {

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

    friend bool operator==(const RenderTaskOptions&, const RenderTaskOptions&) = default;
};

// What the wrapper says at the end, and its exit status: 0 when every tile rendered, the
// renderer's status when one failed, 128 + the signal when a signal stopped it.
struct RenderTaskOutcome {
    int exit_status = 0;
    std::string report;  // one line per tile, for standard error
};

// Reads only the manifest's head (never its tile list or other tiles' files, so a task's
// start-up cost does not grow with the plan) and the scene once, into memory, checking it
// against the plan's fingerprint (in a frame sequence each tile's frame's scene, read once
// for the task's tiles of that frame in a row). Renders each of the task's tiles in turn by starting the
// renderer directly with the tile's window and files and that in-memory copy, so that an
// edit of the scene file cannot reach it. Beside each tile it records, each time as a
// whole file in room taken before the render, when and where the run started (with the
// renderer's process id) and how it ended, with the scene's fingerprint and the finished
// image's identity (tile_run_record.h); the image and its directory are flushed to disk
// first. A signal is passed on to the renderer, and no further tile starts; the renderer
// is killed if the wrapper dies. Without a worker count in the plan or the environment,
// the renderer gets the CPUs of the cgroup's quota (allocated_threads.h).
std::expected<RenderTaskOutcome, std::string> render_task(const RenderTaskOptions& options);

}  // namespace tavelorn
