#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tiles/manifest.h"
#include "tiles/progress_file.h"

namespace tavelorn {

// Ten minutes without a new progress report: far longer than the renderer takes between
// two reports, short enough that a farm learns of a dead tile the same night.
inline constexpr std::chrono::seconds kDefaultStallAfter{600};

enum class TileState {
    kDone,
    kNotStarted,
    kRendering,
    kStalled,
    kImageMissing,
    kImageTruncated,
    kImageInvalid,
    kImageStale,  // older than the plan
};

struct TileJudgement {
    TileState state = TileState::kNotStarted;
    std::optional<TileProgress> progress;   // the tile's report, when it matches its window
    std::int64_t seconds_since_report = 0;  // for kStalled
    std::string problem;                    // what is wrong with the image, if anything

    bool done() const { return state == TileState::kDone; }
};

// Where a plan's tiles are and when the plan was made.
struct PlanOnDisk {
    std::string manifest_path;
    Manifest manifest;
    std::int64_t planned_ns = 0;  // the manifest file's modification time
};

// Reads the manifest and its time.
std::expected<PlanOnDisk, std::string> read_plan(const std::string& manifest_path);

// The one definition of a finished tile: its progress file reports every row of its
// window (totals matching the manifest), and its image is complete (a P6 header with
// the window's size and maxval 255, exactly the expected length) and not older than
// the plan. Only the header and the size are looked at, never the pixels.
TileJudgement judge_tile(const PlanOnDisk& plan, std::size_t tile,
                         std::chrono::seconds stall_after,
                         std::chrono::system_clock::time_point now);

std::vector<TileJudgement> judge_tiles(const PlanOnDisk& plan,
                                       std::chrono::seconds stall_after);

// "not started", "rendering 43.7%", "stalled for 620 s at 43.7%", "image missing",
// "image truncated", "image unusable", "image older than the plan".
std::string describe_state(const TileJudgement& judgement);

// The machine-readable state name: "done", "not_started", "rendering", "stalled",
// "image_missing", "image_truncated", "image_invalid", "image_stale".
std::string state_name(TileState state);

}  // namespace tavelorn
