/*
 * Judges the plan of a manifest and formats its tiles' renderer command lines.
 */
#include "tiles/commands/commands.h"

#include "tiles/commands/plan.h"
#include "tiles/state/plan_judgement.h"

namespace tavelorn {

std::expected<TilesReport, std::string> report_commands(const CommandsOptions& options) {
    const auto judged = judge_plan(options.manifest_path, kDefaultStallAfter);
    if (!judged) return std::unexpected(judged.error());
    TilesReport report;
    // all_done comes from the judgement, whether all tiles or just the pending ones are listed.
    report.all_done = judged->pending.empty();
    report.text = format_tile_commands(judged->plan.manifest, options.manifest_path,
                                       options.pending ? &judged->pending : nullptr);
    return report;
}

}  // namespace tavelorn
