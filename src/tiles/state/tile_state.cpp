/*
 * Works out what has become of each tile of a plan from its run record, its progress report and
 * its image. judge_tile first settles a state from the report and the image, returns at once for a
 * done tile, and otherwise lets judge_by_run overrule that state with what the record tells.
 * judge_tiles does this for the whole plan against one clock reading, and describe_state and
 * state_name turn the outcome into text for people and for programs. No judgement is kept between
 * calls, so a tile's files are looked at afresh each time.
 */
#include "tiles/state/tile_state.h"

#include "base/files.h"
#include "tiles/state/tile_file.h"
#include "tiles/system/tile_io.h"

namespace tavelorn {

namespace {

// Of a failure's text, what one status line shows.
constexpr std::size_t kMaxShownFailure = 200;

// Rows done as a percentage with one decimal, rounded down so that 100.0% means all.
std::string percent(const TileProgress& progress) {
    // A window without rows counts as complete, and the division below would have a zero divisor.
    if (progress.total_rows == 0) return "100.0%";
    // The product is taken in 128 bits because completed_rows * 1000 can exceed 64. With 1999 of
    // 2000 rows it gives 999, shown as 99.9%.
    const auto permille = static_cast<std::uint64_t>(
        static_cast<unsigned __int128>(progress.completed_rows) * 1000 / progress.total_rows);
    return std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%";
}

// The report, when there is one written for this plan that matches the window.
std::optional<TileProgress> read_report(const std::string& path, const TileWindow& window) {
    const auto text = read_regular_file(path, kMaxProgressFileBytes);
    if (!text) return std::nullopt;
    const auto report = parse_progress(*text);
    const std::uint64_t pixels = window.width() * window.height();
    // Both totals are compared: windows of 200x50 and 100x100 have 10000 pixels alike and differ
    // only in their rows. A mismatch gives the same nullopt as an unreadable report, so judge_tile
    // goes on as if none had been written.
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
    if (!status) return std::unexpected("cannot look at " + manifest_path);
    return PlanOnDisk{manifest_path, std::move(*manifest), *status};
}

namespace {

// An unknown host name counts as another host: a process id means something only on the machine
// that gave it out.
bool on_this_host(const TileRunRecord& run) {
    const auto host = host_name();
    return host && *host == run.host;
}

// A tile not done whose wrapper's record says how its run ended. A started run whose
// wrapper no longer exists on this machine ended without telling, unless its renderer
// still runs (a renderer outlives its wrapper only for the moment it takes to die).
void judge_by_run(TileJudgement& judgement) {
    // The caller must have set judgement.run; it is dereferenced without a test.
    const TileRunRecord& run = *judgement.run;
    if (!run.ended()) {
        // On another host, or while the wrapper lives, the state found from the report and image
        // stands. The host is tested first because the same pid here could belong to an unrelated
        // process.
        if (!on_this_host(run) || process_exists(run.pid)) return;
        if (run.renderer_pid && process_running(*run.renderer_pid)) {
            // A stalled tile stays stalled although its renderer lives, since a running process
            // does not make the old report any newer. Other states, an image problem included,
            // become rendering.
            if (judgement.state != TileState::kStalled) judgement.state = TileState::kRendering;
            return;
        }
        judgement.state = TileState::kEndedWithoutResult;
        return;
    }
    // The signal is tested first, so a record with both a signal and an exit status is told as
    // killed. A record with neither is handled like exit status 0: ended without a result, unless
    // an image problem was noted.
    if (run.signal) {
        judgement.state = TileState::kKilled;
    } else if (run.exit_status && *run.exit_status != 0) {
        judgement.state = TileState::kFailed;
    } else if (judgement.problem.empty()) {
        // A run that succeeded but left an image problem is told by that problem.
        judgement.state = TileState::kEndedWithoutResult;
    }
}

// Whether a complete image is this plan's render: see judge_tile.
std::expected<void, std::string> check_rendered_for_plan(
    const PlanOnDisk& plan, const std::optional<TileRunRecord>& run,
    const std::string& image_path) {
    if (!run) return check_single_name(image_path);  // rendered without the wrapper
    // The checks go from the run's end to its scene to its image, and the first to fail supplies
    // the text that becomes judgement.problem.
    if (!run->ended()) return std::unexpected(std::string("its run has not ended"));
    // An empty exit_status compares unequal to 0, so a run that recorded neither status nor signal
    // is refused here too.
    if (run->signal || run->exit_status != 0) {
        return std::unexpected(std::string("its run did not render it"));
    }
    if (!run->scene) {
        return std::unexpected(std::string("its run did not record the scene it rendered"));
    }
    if (run->scene->size != plan.manifest.scene_size ||
        run->scene->sha256 != plan.manifest.scene_sha256) {
        return std::unexpected(std::string("rendered from a scene that is not the plan's"));
    }
    if (!run->image) return std::unexpected(std::string("its run recorded no image"));
    return check_tile_identity(image_path, *run->image);
}

}  // namespace

TileJudgement judge_tile(const PlanOnDisk& plan, std::size_t index,
                         std::chrono::seconds stall_after,
                         std::chrono::system_clock::time_point now) {
    // index is a position in manifest.tiles and must be below its size. The record is matched by
    // tile.index, the number the manifest gives the tile.
    const ManifestTile& tile = plan.manifest.tiles[index];
    TileJudgement judgement;
    const auto run =
        read_run_record(resolve_manifest_path(plan.manifest_path, tile_run_record_name(tile)));
    // A record of another plan or tile is treated as absent: judgement.run stays empty, and
    // neither the image check nor judge_by_run sees it.
    if (run && run->plan_id == plan.manifest.plan_id && run->tile == tile.index) {
        judgement.run = run;
    }
    const std::string progress_path = resolve_manifest_path(plan.manifest_path, tile.progress);
    // The time is taken before the report is read, so a report renewed in between can look too old
    // but not too fresh. It also means progress_status is set whenever judgement.progress is,
    // which the age below relies on.
    const auto progress_status = file_status(progress_path);
    if (progress_status) judgement.progress = read_report(progress_path, tile.window);

    if (judgement.progress && !judgement.progress->is_complete()) {
        const std::int64_t now_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch())
                .count();
        // A file time can lie ahead of this clock, so the age is held at zero or more. Whole
        // seconds are kept: with stall_after at 600, an age of 599.9 s becomes 599 and is still
        // rendering, while 600 is stalled.
        judgement.seconds_since_report =
            std::max<std::int64_t>(0, (now_ns - progress_status->modified_ns) / 1'000'000'000);
        judgement.state = judgement.seconds_since_report >= stall_after.count()
                              ? TileState::kStalled
                              : TileState::kRendering;
    } else if (judgement.progress) {
        const std::string image_path = resolve_manifest_path(plan.manifest_path, tile.output);
        // The image is opened only after a complete report, so a missing image is no problem while
        // rows are still to come.
        const auto image = open_tile_image(image_path, tile.window);
        if (image) {
            const auto rendered = check_rendered_for_plan(plan, judgement.run, image_path);
            if (rendered) {
                judgement.state = TileState::kDone;
                // Leaving here keeps judge_by_run away from a done tile: it would turn exit status
                // 0 with no problem into kEndedWithoutResult.
                return judgement;
            }
            // A non-empty problem also keeps judge_by_run from replacing the image's state after a
            // run with exit status 0.
            judgement.problem = rendered.error();
            // A run not ended yet is still checking the image it made.
            judgement.state = judgement.run && !judgement.run->ended() ? TileState::kRendering
                                                                       : TileState::kUnverified;
        } else {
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
        }
    } else if (judgement.run && !judgement.run->ended()) {
        judgement.state = TileState::kRendering;  // started, no report yet
    }
    // This comes last so that the record wins: a half-finished report that looks stalled becomes
    // failed once the record tells exit status 1. With neither report nor record the state is
    // still kNotStarted.
    if (judgement.run) judge_by_run(judgement);
    return judgement;
}

std::vector<TileJudgement> judge_tiles(const PlanOnDisk& plan,
                                       std::chrono::seconds stall_after) {
    // One reading serves all tiles, so their ages compare however long the loop takes.
    const auto now = std::chrono::system_clock::now();
    std::vector<TileJudgement> judgements;
    judgements.reserve(plan.manifest.tiles.size());
    for (std::size_t i = 0; i < plan.manifest.tiles.size(); ++i) {
        // Judgements keep the order of manifest.tiles, so the same index finds both.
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
            if (!judgement.progress) return "rendering, no report yet";
            return "rendering " + percent(*judgement.progress);
        case TileState::kStalled:
            // judge_tile sets kStalled only beside a report, so progress is dereferenced untested;
            // rendering can lack one and is tested above.
            return "stalled for " + std::to_string(judgement.seconds_since_report) + " s at " +
                   percent(*judgement.progress);
        case TileState::kImageMissing:
            return "image missing";
        case TileState::kImageTruncated:
            return "image truncated";
        case TileState::kImageInvalid:
            return "image unusable";
        case TileState::kFailed: {
            // kFailed and kKilled come from judge_by_run, which needs a record. A judgement built
            // elsewhere with these states must carry a run as well.
            std::string failure = run_failure_text(*judgement.run);
            // A text of 200 bytes stays whole; one of 201 becomes its first 200 and "...".
            if (failure.size() > kMaxShownFailure) {
                failure.resize(kMaxShownFailure);
                failure += "...";
            }
            return failure_heading(*judgement.run) + ": " + failure;
        }
        case TileState::kKilled:
            return "killed by signal " + std::to_string(judgement.run->signal.value_or(0)) +
                   attempts_note(*judgement.run);
        case TileState::kEndedWithoutResult:
            return "ended without a result";
        case TileState::kUnverified:
            return "unverified: " + judgement.problem;
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when a new state is left out of the switch.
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
        case TileState::kFailed:
            return "failed";
        case TileState::kKilled:
            return "killed";
        case TileState::kEndedWithoutResult:
            return "ended_without_result";
        case TileState::kUnverified:
            return "unverified";
    }
    return "unknown";
}

}  // namespace tavelorn
