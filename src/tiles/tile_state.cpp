/*
 * Judges how far each tile of a plan has come from three files: the manifest, the tile's progress
 * report and its image. read_plan takes the manifest's modification time, and a report or image
 * older than that does not count. judge_tile reads the report first and turns to the image only
 * once the report is complete, returning as soon as the state is settled. describe_state and
 * state_name put the result into words.
 */
#include "tiles/tile_state.h"

#include "base/files.h"
#include "tiles/tile_file.h"
#include "tiles/tile_io.h"

namespace tavelorn {

namespace {

// Rows done as a percentage with one decimal, rounded down so that 100.0% means all.
std::string percent(const TileProgress& progress) {
    if (progress.total_rows == 0) return "100.0%";
    // The product is formed in 128 bits because rows times 1000 could overflow 64. Rows 1999 of
    // 2000 give 999 permille, shown as 99.9%, where rounding to the nearest would already claim
    // 100.0%.
    const auto permille = static_cast<std::uint64_t>(
        static_cast<unsigned __int128>(progress.completed_rows) * 1000 / progress.total_rows);
    return std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%";
}

// The report, when there is one written for this plan that matches the window.
std::optional<TileProgress> read_report(const std::string& path, const TileWindow& window) {
    const auto text = read_whole_file(path);
    if (!text) return std::nullopt;
    const auto report = parse_progress(*text);
    const std::uint64_t pixels = window.width() * window.height();
    // A report with other totals was written for another window, so it is dropped as if absent.
    if (!report || report->total_rows != window.height() || report->pixels_total != pixels) {
        return std::nullopt;
    }
    return report;
}

}  // namespace

std::expected<PlanOnDisk, std::string> read_plan(const std::string& manifest_path) {
    auto manifest = read_manifest(manifest_path);
    if (!manifest) return std::unexpected(manifest.error());
    const auto status = file_status(manifest_path);
    // Without a time there is nothing to compare with: a planned_ns of 0 would let old reports and
    // images count as new.
    if (!status) return std::unexpected("cannot look at " + manifest_path);
    return PlanOnDisk{manifest_path, std::move(*manifest), status->modified_ns};
}

TileJudgement judge_tile(const PlanOnDisk& plan, std::size_t index,
                         std::chrono::seconds stall_after,
                         std::chrono::system_clock::time_point now) {
    const ManifestTile& tile = plan.manifest.tiles[index];
    const std::string progress_path = resolve_manifest_path(plan.manifest_path, tile.progress);
    TileJudgement judgement;
    const auto progress_status = file_status(progress_path);
    // The judgement still holds its starting state, kNotStarted, so a missing report, an older one
    // and one that does not fit the window all come out alike. A report with exactly the plan's
    // time counts as new.
    if (!progress_status || progress_status->modified_ns < plan.planned_ns) return judgement;
    judgement.progress = read_report(progress_path, tile.window);
    if (!judgement.progress) return judgement;

    if (!judgement.progress->is_complete()) {
        const std::int64_t now_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch())
                .count();
        // A report written after `now` was taken would give a negative age, hence the 0. The
        // division drops the fraction: with a limit of 600 s, an age of 599.9 s becomes 599 and is
        // still rendering.
        judgement.seconds_since_report =
            std::max<std::int64_t>(0, (now_ns - progress_status->modified_ns) / 1'000'000'000);
        judgement.state = judgement.seconds_since_report >= stall_after.count()
                              ? TileState::kStalled
                              : TileState::kRendering;
        return judgement;
    }
    const std::string image_path = resolve_manifest_path(plan.manifest_path, tile.output);
    const auto image = open_tile_image(image_path, tile.window);
    if (!image) {
        judgement.problem = image.error().text;
        switch (image.error().problem) {
            case ImageProblem::kMissing:
                judgement.state = TileState::kImageMissing;
                break;
            case ImageProblem::kTruncated:
                judgement.state = TileState::kImageTruncated;
                break;
            case ImageProblem::kInvalid:
                judgement.state = TileState::kImageInvalid;
                break;
        }
        return judgement;
    }
    const auto image_status = file_status(image_path);
    // Comes after the checks of the image itself, since one left from an earlier run can be whole
    // and of the right size. A time that cannot be read counts as stale too.
    if (!image_status || image_status->modified_ns < plan.planned_ns) {
        judgement.state = TileState::kImageStale;
        judgement.problem = image_path + " is older than the plan " + plan.manifest_path;
        return judgement;
    }
    judgement.state = TileState::kDone;
    return judgement;
}

std::vector<TileJudgement> judge_tiles(const PlanOnDisk& plan,
                                       std::chrono::seconds stall_after) {
    // Read once, so that all tiles' ages are measured from the same moment.
    const auto now = std::chrono::system_clock::now();
    std::vector<TileJudgement> judgements;
    judgements.reserve(plan.manifest.tiles.size());
    for (std::size_t i = 0; i < plan.manifest.tiles.size(); ++i) {
        judgements.push_back(judge_tile(plan, i, stall_after, now));
    }
    return judgements;
}

std::string describe_state(const TileJudgement& judgement) {
    switch (judgement.state) {
        case TileState::kDone:
            return "done";
        case TileState::kNotStarted:
            return "not started";
        case TileState::kRendering:
            // Here and for kStalled the report must be present; judge_tile sets these two states
            // only once it has one.
            return "rendering " + percent(*judgement.progress);
        case TileState::kStalled:
            return "stalled for " + std::to_string(judgement.seconds_since_report) + " s at " +
                   percent(*judgement.progress);
        case TileState::kImageMissing:
            return "image missing";
        case TileState::kImageTruncated:
            return "image truncated";
        case TileState::kImageInvalid:
            return "image unusable";
        case TileState::kImageStale:
            return "image older than the plan";
    }
    return "unknown";
}

std::string state_name(TileState state) {
    switch (state) {
        case TileState::kDone:
            return "done";
        case TileState::kNotStarted:
            return "not_started";
        case TileState::kRendering:
            return "rendering";
        case TileState::kStalled:
            return "stalled";
        case TileState::kImageMissing:
            return "image_missing";
        case TileState::kImageTruncated:
            return "image_truncated";
        case TileState::kImageInvalid:
            return "image_invalid";
        case TileState::kImageStale:
            return "image_stale";
    }
    return "unknown";
}

}  // namespace tavelorn
