#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tiles/plan/manifest.h"
#include "tiles/state/progress_file.h"
#include "tiles/state/tile_run_record.h"
#include "tiles/system/tile_io.h"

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
    kFailed,              // the task wrapper saw the renderer fail
    kKilled,              // the task wrapper saw a signal end the renderer
    kEndedWithoutResult,  // the run ended, or its wrapper is gone, with no finished tile
    kUnverified,          // a whole image that is not what the wrapper's run recorded
};

struct TileJudgement {
    TileState state = TileState::kNotStarted;
    std::optional<TileProgress> progress;   // the tile's report, when it matches its window
    std::int64_t seconds_since_report = 0;  // for kStalled
    std::string problem;                    // what is wrong with the image, if anything
    std::optional<TileRunRecord> run;       // the task wrapper's record, when there is one

    bool done() const { return state == TileState::kDone; }
};

// Where a plan's tiles are and when the plan was made.
struct PlanOnDisk {
    std::string manifest_path;
    Manifest manifest;
    FileStatus manifest_status;  // tells a re-planned directory from this plan
};

// Reads the manifest and its time.
std::expected<PlanOnDisk, std::string> read_plan(const std::string& manifest_path);

// The one definition of a finished tile: its progress file reports every row of its
// window (totals matching the manifest), and its image is complete (a P6 header with
// the window's size and maxval 255, exactly the expected length) and has no other name
// (not a symbolic link, no other hard link). When the task wrapper recorded a run for the
// tile, only that run can make it done: the run must have ended well, from the plan's
// scene, and the image must be the one it recorded (size, device and inode; in a copied
// directory, the content hash). Only the header and the size are looked at otherwise,
// never the pixels. File times play no part: the plan id in the file names tells one
// plan's files from another's, so a copy that did not keep the times stays valid. A tile
// not done is judged by the record when there is one: a run that ended is failed, killed
// or without a result, never rendering; a run whose wrapper is gone while its renderer
// still runs is rendering.
TileJudgement judge_tile(const PlanOnDisk& plan, std::size_t tile,
                         std::chrono::seconds stall_after,
                         std::chrono::system_clock::time_point now);

std::vector<TileJudgement> judge_tiles(const PlanOnDisk& plan,
                                       std::chrono::seconds stall_after);

// "not started", "rendering 43.7%", "stalled for 620 s at 43.7%", "image missing",
// "image truncated", "image unusable", "failed: <the renderer's error>" (or "failed
// transiently: ..." when running it again may succeed, and "failed after 3 attempts: ..."
// when it was run more than once), "killed by signal 15" (also with the attempts),
// "ended without a result", "unverified: <why>". The error is cut to a line's length: a
// record can hold a long one.
std::string describe_state(const TileJudgement& judgement);

// The machine-readable state name: "done", "not_started", "rendering", "stalled",
// "image_missing", "image_truncated", "image_invalid", "failed", "killed",
// "ended_without_result", "unverified".
std::string state_name(TileState state);

}  // namespace tavelorn
