/*
 * Turns a plan read from disk into a judgement of every tile, a list of the tiles still pending
 * and the stitched state. The path overload reads the manifest and hands over to the main
 * judge_plan, which sends a plan without frames to judge_tiles_of and a sequence to judge_frames,
 * which in turn calls judge_tiles_of for each frame. The plan is moved along into the result, so
 * after each hand-over it has to be read from there. The first error ends the whole judgement.
 */
#include "tiles/state/plan_judgement.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "tiles/plan/plan_scene.h"
#include "tiles/plan/tile_layout.h"

namespace tavelorn {

namespace {

// The tiles of one scene's plan, its scene left unchecked.
std::expected<JudgedPlan, std::string> judge_tiles_of(PlanOnDisk plan,
                                                      std::chrono::seconds stall_after) {
    const std::vector<TileWindow> windows = tile_windows(plan.manifest);
    // Coverage is tested before any tile is judged, and while plan still owns its manifest: the
    // error needs manifest_path, which the move below takes away.
    if (const auto segments =
            plan_row_segments(plan.manifest.width, plan.manifest.height, windows);
        !segments) {
        return std::unexpected(plan.manifest_path + ": " + segments.error());
    }
    JudgedPlan judged{std::move(plan), {}, {}, {}};
    judged.judgements = judge_tiles(judged.plan, stall_after);
    for (std::size_t i = 0; i < judged.judgements.size(); ++i) {
        if (!judged.judgements[i].done()) judged.pending.push_back(i);
    }
    return judged;
}

// Each frame as a plan of its own, its judgements in the sequence's order.
std::expected<JudgedPlan, std::string> judge_frames(PlanOnDisk plan,
                                                    std::chrono::seconds stall_after) {
    JudgedPlan judged{std::move(plan), {}, {}, {}};
    for (Manifest& frame : frame_plans(judged.plan.manifest)) {
        const std::uint64_t number = *frame.frame;
        auto one = judge_tiles_of(PlanOnDisk{judged.plan.manifest_path, std::move(frame),
                                             judged.plan.manifest_status},
                                  stall_after);
        if (!one) return std::unexpected(one.error());
        // Each frame numbers its tiles from 0, so they are shifted by the judgements already
        // gathered. With 4 tiles in the first frame, first is 4 for the second, and its pending
        // tiles 1 and 3 become 5 and 7. It has to be taken before this frame's judgements are
        // appended.
        const std::size_t first = judged.judgements.size();
        for (const std::size_t i : one->pending) judged.pending.push_back(first + i);
        judged.frames.push_back(JudgedFrame{number, first, one->judgements.size(),
                                            one->pending.size(), stitched_state(one->plan)});
        std::ranges::move(one->judgements, std::back_inserter(judged.judgements));
    }
    return judged;
}

}  // namespace

std::expected<JudgedPlan, std::string> judge_plan(PlanOnDisk plan,
                                                  std::chrono::seconds stall_after,
                                                  SceneCheck scene_check) {
    if (scene_check == SceneCheck::kAlways) {
        if (auto unchanged = check_plan_scene(plan.manifest); !unchanged) {
            return std::unexpected(unchanged.error());
        }
    }
    auto judged = plan.manifest.frames.empty() ? judge_tiles_of(std::move(plan), stall_after)
                                               : judge_frames(std::move(plan), stall_after);
    if (!judged) return judged;
    // While a tile is pending, this mode returns a judgement without having looked at the scene,
    // so such a result does not tell whether the scene changed.
    if (scene_check == SceneCheck::kWhenAllDone && judged->pending.empty()) {
        if (auto unchanged = check_plan_scene(judged->plan.manifest); !unchanged) {
            return std::unexpected(unchanged.error());
        }
    }
    judged->stitched = stitched_state(judged->plan);
    return judged;
}

std::expected<JudgedPlan, std::string> judge_plan(const std::string& manifest_path,
                                                  std::chrono::seconds stall_after) {
    auto plan = read_plan(manifest_path);
    if (!plan) return std::unexpected(plan.error());
    return judge_plan(std::move(*plan), stall_after, SceneCheck::kAlways);
}

}  // namespace tavelorn
