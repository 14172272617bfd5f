#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "tiles/state/stitch_record.h"
#include "tiles/state/tile_state.h"

namespace tavelorn {

// When a judgement hashes the scene to see that it is still the planned one.
enum class SceneCheck {
    kAlways,
    // Only once no tile is pending: a watch looks often, and the answer can only turn
    // "complete" when every tile looks done.
    kWhenAllDone,
};

// One frame of a sequence as judged.
struct JudgedFrame {
    std::uint64_t number = 0;
    std::size_t first_tile = 0;  // its tiles' positions in the sequence
    std::size_t tiles = 0;
    std::size_t pending = 0;  // of its tiles, those not done
    StitchedState stitched;
};

// A plan as status, watch and stitch all see it.
struct JudgedPlan {
    PlanOnDisk plan;
    std::vector<TileJudgement> judgements;
    std::vector<std::size_t> pending;  // indices of the tiles not done
    StitchedState stitched;
    std::vector<JudgedFrame> frames{};  // of a frame sequence, in order
};

// The one judgement of a plan: its tiles must cover the image exactly once (a gap or an
// overlap can never stitch, so it fails now, not at the end), its scene must be the
// planned one, and each tile is judged by judge_tile. A frame sequence is judged frame by
// frame (frame_plan), every frame's scene checked, its judgements in the sequence's order.
std::expected<JudgedPlan, std::string> judge_plan(PlanOnDisk plan,
                                                  std::chrono::seconds stall_after,
                                                  SceneCheck scene_check);

// The same for the manifest at manifest_path, read now.
std::expected<JudgedPlan, std::string> judge_plan(const std::string& manifest_path,
                                                  std::chrono::seconds stall_after);

}  // namespace tavelorn
