/*
 * Writes an image from the tiles finished so far and reports the ones left out. preview_and_report
 * reads the plan, checks the output path, splits the plan into stitch targets and judges the tiles
 * before it writes an image for each target. For a frame sequence, check_preview_output and
 * write_preview call themselves once per target, so a target's plan must itself have no frames.
 * Judgements are in the order of the whole plan's tiles, and a target's first_tile converts
 * between that numbering and the frame's own.
 */
#include "tiles/commands/preview.h"

#include <utility>

#include "base/replace_file.h"
#include "tiles/plan/manifest.h"
#include "tiles/state/plan_judgement.h"
#include "tiles/state/stitch_record.h"
#include "tiles/system/image_sink.h"
#include "tiles/system/tile_io.h"

namespace tavelorn {

std::expected<void, std::string> check_preview_output(const PlanOnDisk& plan,
                                                      const std::string& output_path) {
    // Each frame has its own output file, so each is checked against its own plan, and the first
    // refusal ends the check.
    if (!plan.manifest.frames.empty()) {
        const auto targets = stitch_targets(plan, output_path, "the preview");
        if (!targets) return std::unexpected(targets.error());
        for (const StitchTarget& target : *targets) {
            if (auto fine = check_preview_output(target.plan, target.output); !fine)
                return fine;
        }
        return {};
    }
    if (auto apart = check_output_is_not_an_input(plan, output_path, "the preview"); !apart) {
        return apart;
    }
    const StitchedState stitched = stitched_state(plan);
    // Without a stitched image there is nothing the preview could overwrite.
    if (!stitched.stitched) return {};
    const auto output_absolute = absolute_path(output_path);
    bool same = output_absolute && *output_absolute == stitched.output;
    if (!same) {
        // Different paths can still name one file, for example through a link, so the files
        // themselves are compared. If either status cannot be read, as when the output does not
        // exist yet, they count as different.
        const auto output_status = file_status(output_path);
        const auto final_status = file_status(stitched.output);
        same = output_status && final_status && output_status->same_file(*final_status);
    }
    if (same) {
        return std::unexpected("refusing to write the preview to " + output_path +
                               ": it is the plan's stitched image");
    }
    return {};
}

// Returns the indices of the tiles left out, in ascending order within a plan. The judgements must
// cover the tiles of the given plan, one each and in order.
std::expected<std::vector<std::size_t>, std::string> write_preview(
    const PlanOnDisk& plan, const std::vector<TileJudgement>& judgements,
    const std::string& output_path) {
    if (!plan.manifest.frames.empty()) {
        const auto targets = stitch_targets(plan, output_path, "the preview");
        if (!targets) return std::unexpected(targets.error());
        std::vector<std::size_t> missing;
        for (const StitchTarget& target : *targets) {
            const auto first =
                judgements.begin() + static_cast<std::ptrdiff_t>(target.first_tile);
            const auto frame_missing = write_preview(
                target.plan,
                {first, first + static_cast<std::ptrdiff_t>(target.plan.manifest.tiles.size())},
                target.output);
            // A failure stops here, and the previews of earlier frames stay written.
            if (!frame_missing) return frame_missing;
            // Shifts the frame's index to the whole plan's: with first_tile 8, a frame's tile 3 is
            // reported as 11.
            for (const std::size_t i : *frame_missing) missing.push_back(target.first_tile + i);
        }
        return missing;
    }
    // The same facts in two forms: a flag per tile for the stitcher and a list for the caller. If
    // only tile 1 of three is not done, the flags are false, true, false and the list holds 1.
    std::vector<bool> missing(judgements.size(), false);
    std::vector<std::size_t> missing_indices;
    for (std::size_t i = 0; i < judgements.size(); ++i) {
        if (judgements[i].done()) continue;
        missing[i] = true;
        missing_indices.push_back(i);
    }
    // Left by an earlier preview killed while it wrote.
    remove_stray_temporary_files(output_path);
    const auto recorded_hashes = recorded_image_hashes(judgements);
    if (auto written = stitch_tiles_except(plan.manifest, plan.manifest_path, output_path,
                                           recorded_hashes, std::move(missing));
        !written) {
        return std::unexpected(written.error());
    }
    return missing_indices;
}

std::expected<PreviewReport, std::string> preview_and_report(const StitchOptions& options) {
    auto plan = read_plan(options.manifest_path);
    if (!plan) return std::unexpected(plan.error());
    if (auto apart = check_preview_output(*plan, options.output_path); !apart) {
        return std::unexpected(apart.error());
    }
    // Made before the plan is moved into judge_plan, since the plan must not be read after that.
    const auto targets =
        stitch_targets(*plan, options.output_path, "the preview", options.frames);
    if (!targets) return std::unexpected(targets.error());
    const auto judged = judge_plan(std::move(*plan), kDefaultStallAfter, SceneCheck::kAlways);
    if (!judged) return std::unexpected(judged.error());
    PreviewReport report;
    for (const StitchTarget& target : *targets) {
        const Manifest& manifest = target.plan.manifest;
        const auto first =
            judged->judgements.begin() + static_cast<std::ptrdiff_t>(target.first_tile);
        // Cut down to this target's tiles, so that the indices write_preview returns fit both this
        // list and the target's manifest.
        const std::vector<TileJudgement> judgements(
            first, first + static_cast<std::ptrdiff_t>(manifest.tiles.size()));
        const auto missing = write_preview(target.plan, judgements, target.output);
        if (!missing) return std::unexpected(missing.error());
        for (const std::size_t i : *missing) {
            const TileJudgement& judgement = judgements[i];
            report.missing +=
                tile_label(manifest.tiles[i]) + ": " +
                (judgement.problem.empty() ? describe_state(judgement) : judgement.problem) +
                "\n";
        }
        const std::size_t tiles = manifest.tiles.size();
        // With 3 of 8 tiles missing, the line ends in "preview of 5 of 8 tiles"; the plural
        // follows the total, not the number done.
        report.written += "wrote " + target.output + ": " + std::to_string(manifest.width) +
                          "x" + std::to_string(manifest.height) +
                          (wants_png(target.output) ? " PNG" : " PPM") + " preview of " +
                          std::to_string(tiles - missing->size()) + " of " +
                          std::to_string(tiles) + (tiles == 1 ? " tile" : " tiles") + "\n";
    }
    return report;
}

}  // namespace tavelorn
