#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "tiles/stitch_record.h"
#include "tiles/tile_state.h"

namespace tavelorn {

// When a judgement hashes the scene to see that it is still the planned one.
enum class SceneCheck {
    kAlways,
    // Only once no tile is pending: a watch looks often, and the answer can only turn
    // "complete" when every tile looks done.
    kWhenAllDone,
};

// A plan as status, watch and stitch all see it.
struct JudgedPlan {
    PlanOnDisk plan;
    std::vector<TileJudgement> judgements;
    std::vector<std::size_t> pending;  // indices of the tiles not done
    StitchedState stitched;
};

// The one judgement of a plan: its tiles must cover the image exactly once (a gap or an
// overlap can never stitch, so it fails now, not at the end), its scene must be the
// planned one, and each tile is judged by judge_tile.
std::expected<JudgedPlan, std::string> judge_plan(PlanOnDisk plan,
                                                  std::chrono::seconds stall_after,
                                                  SceneCheck scene_check);

// The same for the manifest at manifest_path, read now.
std::expected<JudgedPlan, std::string> judge_plan(const std::string& manifest_path,
                                                  std::chrono::seconds stall_after);

}  // namespace tavelorn
