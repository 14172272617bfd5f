#include "tiles/commands/watch.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <tuple>
#include <vector>

#include "base/files.h"
#include "tiles/commands/preview.h"
#include "tiles/commands/progress_display.h"
#include "tiles/plan/manifest.h"
#include "tiles/plan/plan_scene.h"
#include "tiles/state/plan_judgement.h"
#include "tiles/state/progress_file.h"
#include "tiles/state/progress_totals.h"
#include "tiles/state/stitch_record.h"
#include "tiles/state/time_left.h"
#include "tiles/system/tile_io.h"

namespace tavelorn {

namespace {

using Clock = std::chrono::steady_clock;

// How often a missing or half-written file is looked at again while waiting for it.
constexpr std::chrono::milliseconds kRetryPause{100};

// Where the progress comes from: the tiles of a plan, or one render's own file.
struct WatchedRender {
    std::optional<PlanOnDisk> plan;
    std::string progress_path;  // for a single render
};

enum class FileKind { kManifest, kProgress, kUnknownYet, kForeign };

FileKind classify(std::string_view text) {
    if (claims_to_be_manifest(text)) return FileKind::kManifest;
    if (claims_to_be_progress(text)) return FileKind::kProgress;
    // The renderer truncates its progress file before rewriting it: an empty file or the
    // start of a JSON object may still become one.
    const bool json_start = text.empty() || text.front() == '{';
    if (json_start && !nlohmann::json::accept(text)) return FileKind::kUnknownYet;
    return FileKind::kForeign;
}

std::expected<WatchedRender, std::string> find_watched_render(const WatchOptions& options) {
    const auto deadline = Clock::now() + options.wait_for_file;
    for (;;) {
        const bool last_try = Clock::now() >= deadline;
        const auto status = file_status(options.path);
        if (status && !status->regular) {
            return std::unexpected(options.path +
                                   " is neither a tiles manifest nor a progress file");
        }
        if (status) {
            const auto text = read_regular_file(options.path, kMaxManifestBytes);
            if (!text)
                return std::unexpected("cannot read " + options.path + ": " + text.error());
            switch (classify(*text)) {
                case FileKind::kManifest: {
                    auto plan = read_plan(options.path);
                    if (!plan) return std::unexpected(plan.error());
                    return WatchedRender{std::move(*plan), {}};
                }
                case FileKind::kProgress:
                    return WatchedRender{std::nullopt, options.path};
                case FileKind::kForeign:
                    return std::unexpected(options.path +
                                           " is neither a tiles manifest nor a progress file");
                case FileKind::kUnknownYet:
                    if (last_try) {
                        return std::unexpected(
                            options.path + " is neither a tiles manifest nor a progress file");
                    }
                    break;
            }
        } else if (last_try) {
            const auto waited = std::chrono::duration<double>(options.wait_for_file).count();
            return std::unexpected("no file " + options.path + " appeared within " +
                                   format_seconds(waited));
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

struct Look {
    ProgressTotals totals;
    std::vector<WindowProgress> windows{};    // per tile, or the single render's
    std::vector<TileJudgement> judgements{};  // for a plan
    bool stitched = false;                    // this plan's stitched image exists
};

// The plan again when its manifest was replaced (plan --overwrite) since the last look.
std::expected<void, std::string> follow_replan(WatchedRender& render) {
    if (!render.plan) return {};
    const auto now = file_status(render.plan->manifest_path);
    const FileStatus& before = render.plan->manifest_status;
    if (!now || (now->same_file(before) && now->modified_ns == before.modified_ns)) return {};
    auto plan = read_plan(render.plan->manifest_path);
    if (!plan) return std::unexpected(plan.error());
    render.plan = std::move(*plan);
    return {};
}

std::expected<Look, std::string> look(WatchedRender& render, std::chrono::seconds stall_after) {
    if (!render.plan) {
        const auto text = read_regular_file(render.progress_path, kMaxProgressFileBytes);
        const auto report = text ? parse_progress(*text) : std::nullopt;
        return Look{single_render_progress(report),
                    {report ? window_progress(*report) : WindowProgress{}}};
    }
    // Judged exactly as status and stitch judge it, so that all three agree on "done".
    auto judged = judge_plan(std::move(*render.plan), stall_after, SceneCheck::kWhenAllDone);
    if (!judged) return std::unexpected(judged.error());
    render.plan = std::move(judged->plan);
    Look result;
    result.judgements = std::move(judged->judgements);
    result.stitched = judged->stitched.stitched && judged->stitched.current;
    const std::vector<TileWindow> windows = tile_windows(render.plan->manifest);
    std::vector<std::optional<TileProgress>> reports;
    // Done means the image too, not only the progress file's word.
    std::vector<bool> done;
    for (std::size_t i = 0; i < result.judgements.size(); ++i) {
        std::optional<TileProgress> report = result.judgements[i].progress;
        // A tile that is not rendering any more adds its rows but no speed.
        if (report && result.judgements[i].state != TileState::kRendering) {
            report->throughput = 0.0;
        }
        reports.push_back(report);
        done.push_back(result.judgements[i].done());
        // Counted as sum_tile_progress counts it: a tile to render again has no rows.
        const bool counts = report && report->total_rows == windows[i].height() &&
                            !(!done.back() && report->is_complete());
        result.windows.push_back(counts ? window_progress(*report) : WindowProgress{});
    }
    result.totals = sum_tile_progress(windows, reports, done);
    return result;
}

// Whether the run of a tile ended without its image: nothing will finish it unless it
// is submitted again.
bool run_ended_without_tile(TileState state) {
    return state == TileState::kFailed || state == TileState::kKilled ||
           state == TileState::kEndedWithoutResult;
}

// Some tile is not done, and every one that is not ended without its image in a run that
// started after since_unix_ms. A failure from before the watch began is most likely being
// re-submitted (submit-tiles.sh, then watch), and its new task may still be queued: such a
// tile is waited for like any tile not started.
bool every_tile_left_failed(const Look& seen, std::int64_t since_unix_ms) {
    bool any_left = false;
    for (const TileJudgement& judgement : seen.judgements) {
        if (judgement.done()) continue;
        if (!run_ended_without_tile(judgement.state)) return false;
        if (!judgement.run || judgement.run->started_unix_ms < since_unix_ms) return false;
        any_left = true;
    }
    return any_left;
}

std::string tiles_not_done(const WatchedRender& render, const Look& seen) {
    if (!render.plan) return render.progress_path + ": " + progress_log_text(seen.totals);
    std::string text;
    for (std::size_t i = 0; i < seen.judgements.size(); ++i) {
        if (seen.judgements[i].done()) continue;
        if (!text.empty()) text += '\n';
        text += tile_label(render.plan->manifest.tiles[i]) + ": " +
                describe_state(seen.judgements[i]);
    }
    return text;
}

// The row-cost model of the time left: for a plan from its scene and tiles, for a single
// render from --scene when the render covers that scene's whole frame; none otherwise.
std::expected<std::optional<TimeLeft>, std::string> scene_time_left(
    const WatchedRender& render, const WatchOptions& options) {
    if (render.plan) {
        const std::vector<TileWindow> windows = tile_windows(render.plan->manifest);
        // A plan's scene that cannot be read is judged (and reported) as status judges
        // it; the time left then stays the plain pixel-rate estimate.
        auto model = time_left_for_scene(render.plan->manifest.scene, windows);
        if (!model) return std::optional<TimeLeft>();
        return std::optional(std::move(*model));
    }
    if (options.scene.empty()) return std::optional<TimeLeft>();
    auto model = time_left_for_scene(options.scene, {});
    if (!model) return std::unexpected(model.error());
    return std::optional(std::move(*model));
}

// Moves the cursor to the start of a line that holds nothing yet: the current one when the
// cursor is at its start, else the next one.
std::string fresh_line(std::uint64_t columns) {
    return std::string(columns > 0 ? columns - 1 : 0, ' ') + "\r";
}

}  // namespace

std::expected<WatchOutcome, std::string> watch_progress(const WatchOptions& options,
                                                        const WatchDisplay& display,
                                                        const ShowText& show) {
    auto render = find_watched_render(options);
    if (!render) return std::unexpected(render.error());
    if (render->plan) {
        if (auto unchanged = check_plan_scene(render->plan->manifest); !unchanged) {
            return std::unexpected(unchanged.error());
        }
    }
    if (options.preview_path) {
        if (!render->plan) {
            return std::unexpected("--preview needs a tiles manifest, and " + options.path +
                                   " is a single render's progress file");
        }
        if (auto fine = check_preview_output(*render->plan, *options.preview_path); !fine) {
            return std::unexpected(fine.error());
        }
    }

    auto time_left = scene_time_left(*render, options);
    if (!time_left) return std::unexpected(time_left.error());

    const auto start = Clock::now();
    // Run records carry wall-clock times.
    const std::int64_t watch_began_unix_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::optional<Clock::time_point> last_preview;
    auto last_change = start;
    PixelRate rate;
    std::optional<std::tuple<bool, std::uint64_t, std::uint64_t, std::uint64_t>> last_state;
    std::optional<std::tuple<bool, std::uint64_t, std::uint64_t>> last_logged;
    bool drawn = false;
    for (;;) {
        if (auto followed = follow_replan(*render); !followed) {
            return std::unexpected(followed.error());
        }
        const auto looked = look(*render, options.stall_after);
        if (!looked) return std::unexpected(looked.error());
        const Look& seen = *looked;
        const bool waits_for_stitch = render->plan && options.until_stitched && !seen.stitched;
        // No stitch can come once every tile left has failed: say so now, not after
        // stall_after without progress.
        const bool hopeless =
            waits_for_stitch && every_tile_left_failed(seen, watch_began_unix_ms);
        const auto now = Clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        // Time left and throughput at the pace of the last seconds, once there is one.
        rate.add(elapsed, seen.totals.pixels_done);
        ProgressTotals totals = seen.totals;
        if (const auto recent = rate.recent()) totals.throughput = *recent;
        // A single render of a window of the scene does not fit the model of its frame.
        if (*time_left && !render->plan && seen.totals.sizes_known &&
            seen.totals.rows_total != (*time_left)->rows(0)) {
            time_left->reset();
        }
        if (*time_left)
            totals.seconds_left = (*time_left)->seconds(seen.windows, eta_seconds(totals));
        const auto state = std::make_tuple(totals.sizes_known, totals.rows_done,
                                           totals.pixels_done, totals.tiles_done);
        if (state != last_state) {
            last_state = state;
            last_change = now;
        }
        const bool finished = totals.finished() && !waits_for_stitch;
        const bool stalled = !finished && now - last_change >= options.stall_after;
        const bool last = finished || options.once || stalled || hopeless;
        // Written silently, so that the display's line stays as it is.
        if (options.preview_path &&
            (last || !last_preview || now - *last_preview >= options.preview_every)) {
            const auto written =
                write_preview(*render->plan, seen.judgements, *options.preview_path);
            if (!written) return std::unexpected(written.error());
            last_preview = now;
        }
        if (display.output == WatchOutput::kTerminal) {
            // Carriage return and erase-to-end-of-line redraw the bar in place; the bar
            // stays narrower than the terminal so that it never wraps. The first frame
            // starts on a line of its own: spaces to the last column but one wrap onto a
            // new line only when the cursor was not at the start of one (text another
            // program left without a line feed).
            std::string text = drawn ? "\r" : fresh_line(display.columns);
            drawn = true;
            text += totals.finished() ? finished_bar_text(totals, elapsed, rate.average(),
                                                          display.columns - 1)
                                      : progress_bar_text(totals, display.columns - 1);
            text += "\x1b[K";
            if (last) text += '\n';
            if (auto shown = show(text); !shown) return std::unexpected(shown.error());
        } else {
            const auto logged =
                std::make_tuple(totals.sizes_known, totals.rows_done, totals.tiles_done);
            if (last || logged != last_logged) {
                std::string line = totals.finished()
                                       ? finished_log_text(totals, elapsed, rate.average())
                                       : progress_log_text(totals) +
                                             (last ? " total " : " elapsed ") +
                                             format_seconds(elapsed);
                if (auto shown = show(line + "\n"); !shown)
                    return std::unexpected(shown.error());
                last_logged = logged;
            }
        }
        if (finished) return WatchOutcome{true, {}};
        if (hopeless) {
            return WatchOutcome{false, "nothing is rendering and every tile left failed:\n" +
                                           tiles_not_done(*render, seen)};
        }
        if (stalled) {
            const auto seconds = std::chrono::duration<double>(options.stall_after).count();
            if (totals.finished()) {
                return WatchOutcome{false,
                                    "no progress for " + format_seconds(seconds) +
                                        "; the tiles are done but " +
                                        describe_stitched(stitched_state(*render->plan))};
            }
            return WatchOutcome{false, "no progress for " + format_seconds(seconds) +
                                           "; not done:\n" + tiles_not_done(*render, seen)};
        }
        if (options.once) return WatchOutcome{false, {}};
        std::this_thread::sleep_for(options.interval);
    }
}

}  // namespace tavelorn
