/*
 * Builds one judgement of a plan from its manifest and the state of its tiles. The tile windows
 * are checked against the image first, then the tiles are judged, the unfinished ones are
 * collected, and the stitched state is taken last. The scene check runs either before all of this
 * or only once nothing is pending, as the caller chooses. The overload for a path reads the plan
 * and always checks the scene.
 */
#include "tiles/plan_judgement.h"

#include <utility>

#include "tiles/plan_scene.h"
#include "tiles/tile_layout.h"

namespace tavelorn {

std::expected<JudgedPlan, std::string> judge_plan(PlanOnDisk plan,
                                                  std::chrono::seconds stall_after,
                                                  SceneCheck scene_check) {
    if (scene_check == SceneCheck::kAlways) {
        if (auto unchanged = check_plan_scene(plan.manifest); !unchanged) {
            return std::unexpected(unchanged.error());
        }
    }
    std::vector<TileWindow> windows;
    windows.reserve(plan.manifest.tiles.size());
    for (const ManifestTile& tile : plan.manifest.tiles) windows.push_back(tile.window);
    // Only success or failure matters here; the segments themselves are not kept.
    if (const auto segments =
            plan_row_segments(plan.manifest.width, plan.manifest.height, windows);
        !segments) {
        return std::unexpected(plan.manifest_path + ": " + segments.error());
    }
    // The plan moves into the result here, so everything after this line must read judged.plan.
    // The checks above still use plan, also for their messages.
    JudgedPlan judged{std::move(plan), {}, {}, {}};
    judged.judgements = judge_tiles(judged.plan, stall_after);
    // Keeps positions in ascending order: of three tiles with only the middle one unfinished,
    // pending is {1}.
    for (std::size_t i = 0; i < judged.judgements.size(); ++i) {
        if (!judged.judgements[i].done()) judged.pending.push_back(i);
    }
    // A changed scene turns even a plan with all tiles done into an error. While tiles are pending
    // this mode skips the check, so a result with pending tiles says nothing about the scene.
    if (scene_check == SceneCheck::kWhenAllDone && judged.pending.empty()) {
        if (auto unchanged = check_plan_scene(judged.plan.manifest); !unchanged) {
            return std::unexpected(unchanged.error());
        }
    }
    judged.stitched = stitched_state(judged.plan);
    return judged;
}

std::expected<JudgedPlan, std::string> judge_plan(const std::string& manifest_path,
                                                  std::chrono::seconds stall_after) {
    auto plan = read_plan(manifest_path);
    if (!plan) return std::unexpected(plan.error());
    return judge_plan(std::move(*plan), stall_after, SceneCheck::kAlways);
}

}  // namespace tavelorn
