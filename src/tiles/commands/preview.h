#pragma once

#include <expected>
#include <string>
#include <vector>

#include "tiles/commands/stitch.h"
#include "tiles/state/tile_state.h"

namespace tavelorn {

// A preview is a stitch of the tiles done so far, each missing tile's window drawn with
// missing_tile_mark. It is never recorded as the plan's result.

// Refuses what stitch refuses (the plan's own files) and the image this plan was
// stitched to (stitched.json), which a preview must never replace. A frame sequence has a
// preview per frame, named by the output's frame number pattern (stitch_targets).
std::expected<void, std::string> check_preview_output(const PlanOnDisk& plan,
                                                      const std::string& output_path);

// Writes the preview of the plan as judged (judge_plan): a tile counts only when done.
// Returns the indices of the tiles drawn as missing; of a sequence, one preview per frame.
std::expected<std::vector<std::size_t>, std::string> write_preview(
    const PlanOnDisk& plan, const std::vector<TileJudgement>& judgements,
    const std::string& output_path);

struct PreviewReport {
    // "wrote out/preview.png: 960x540 PNG preview of 9 of 12 tiles"
    std::string written;
    // One line per missing tile, naming it and why: "tile 3 (...): not started".
    std::string missing;
};

// stitch --partial: reads and judges the plan (a changed scene is refused), checks the
// output, writes the preview.
std::expected<PreviewReport, std::string> preview_and_report(const StitchOptions& options);

}  // namespace tavelorn
