/*
 * Turns one judgement of a plan into the text of a status query, in one of four formats.
 * report_status judges the plan once and passes the resulting JudgedPlan to a single formatter,
 * which only reads it, so the counts, tiles and hosts of one report agree with each other. Entries
 * of judged.pending index both manifest.tiles and judgements, so those two lists must keep the
 * same order.
 */
#include "tiles/commands/status.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "tiles/plan/tile_ranges.h"
#include "tiles/state/plan_judgement.h"
#include "tiles/state/stitch_record.h"
#include "tiles/state/transient_hosts.h"

namespace tavelorn {

namespace {

// Goes out as the document's first member, because ordered_json keeps members in the order they
// were inserted.
inline constexpr std::string_view kStatusSchema = "tavelorn.tiles-status.v1";

// Done tiles get no line of their own, so the text grows with what is left to do; the closing
// total is there even when nothing is pending.
std::string status_text(const JudgedPlan& judged) {
    std::string text;
    for (const std::size_t index : judged.pending) {
        const ManifestTile& tile = judged.plan.manifest.tiles[index];
        text += tile_label(tile) + ": " + describe_state(judged.judgements[index]) + "\n";
    }
    // A sequence's frames not yet stitched, each with its count.
    for (const JudgedFrame& frame : judged.frames) {
        // A frame whose tiles are all done still gets a line until its picture is stitched and
        // current. With 4 tiles and 1 pending the line says "tiles done 3/4".
        if (frame.stitched.stitched && frame.stitched.current) continue;
        text += "frame " + std::to_string(frame.number) + ": tiles done " +
                std::to_string(frame.tiles - frame.pending) + "/" +
                std::to_string(frame.tiles) + "; " + describe_stitched(frame.stitched) + "\n";
    }
    // Looks at all judgements, not just the pending ones.
    const std::string hosts =
        describe_transient_hosts(hosts_with_transient_failures(judged.judgements));
    if (!hosts.empty()) text += hosts + "\n";
    const std::size_t total = judged.judgements.size();
    // The counts are unsigned, so pending must never hold more entries than judgements: 10
    // judgements with 3 pending give "tiles done 7/10".
    text += "tiles done " + std::to_string(total - judged.pending.size()) + "/" +
            std::to_string(total) + "; " + describe_stitched(judged.stitched) + "\n";
    return text;
}

std::string status_json(const JudgedPlan& judged) {
    nlohmann::ordered_json pending = nlohmann::ordered_json::array();
    for (const std::size_t index : judged.pending) {
        const ManifestTile& tile = judged.plan.manifest.tiles[index];
        const TileJudgement& judgement = judged.judgements[index];
        const std::optional<TileRunRecord>& run = judgement.run;
        // A true value also means that run holds a record, which is what allows *run to be read
        // for end_class below.
        const bool ended = run && run->ended();
        // Values that do not apply are null, not left out, so each entry has these same members. A
        // tile without progress reports 0 rows done; attempts is 0 without a run record, and 3 for
        // a run with two earlier attempts.
        pending.push_back({
            {"index", tile.index},
            {"x_start", tile.window.x_start},
            {"x_end", tile.window.x_end},
            {"y_start", tile.window.y_start},
            {"y_end", tile.window.y_end},
            {"state", state_name(judgement.state)},
            {"rows_done", judgement.progress ? judgement.progress->completed_rows : 0},
            {"rows_total", tile.window.height()},
            {"seconds_since_report",
             judgement.state == TileState::kStalled
                 ? nlohmann::ordered_json(judgement.seconds_since_report)
                 : nlohmann::ordered_json(nullptr)},
            {"problem", judgement.problem},
            {"message", describe_state(judgement)},
            {"end_class", ended ? nlohmann::ordered_json(end_class_name(end_class_of(*run)))
                                : nlohmann::ordered_json(nullptr)},
            {"attempts", run ? run->earlier_attempts.size() + 1 : 0},
        });
        // back() is the entry just pushed; only a tile that belongs to a frame gets this extra
        // member.
        if (tile.frame) pending.back()["frame"] = *tile.frame;
    }
    // Of a sequence, each frame; the member is absent for one scene.
    nlohmann::ordered_json frames = nlohmann::ordered_json::array();
    for (const JudgedFrame& frame : judged.frames) {
        frames.push_back({
            {"frame", frame.number},
            {"tiles_total", frame.tiles},
            {"tiles_done", frame.tiles - frame.pending},
            {"stitched", frame.stitched.stitched
                             ? nlohmann::ordered_json{{"output", frame.stitched.output},
                                                      {"current", frame.stitched.current}}
                             : nlohmann::ordered_json(nullptr)},
        });
    }
    nlohmann::ordered_json hosts = nlohmann::ordered_json::array();
    for (const TransientHost& host : hosts_with_transient_failures(judged.judgements)) {
        hosts.push_back({{"host", host.host}, {"tiles", host.tiles}});
    }
    const std::size_t total = judged.judgements.size();
    // The array moved from here is the local one; judged.pending is untouched, so the counts and
    // all_done can still be read from it.
    nlohmann::ordered_json document = {
        {"schema", kStatusSchema},
        {"plan_id", judged.plan.manifest.plan_id},
        {"tiles_total", total},
        {"tiles_done", total - judged.pending.size()},
        {"all_done", judged.pending.empty()},
        {"pending", std::move(pending)},
        {"stitched", judged.stitched.stitched
                         ? nlohmann::ordered_json{{"output", judged.stitched.output},
                                                  {"current", judged.stitched.current}}
                         : nlohmann::ordered_json(nullptr)},
        {"hosts_with_transient_failures", std::move(hosts)},
    };
    if (!judged.frames.empty()) document["frames"] = std::move(frames);
    // Paths need not be UTF-8; such bytes become U+FFFD instead of an exception.
    return document.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
           "\n";
}

// Nothing at all when nothing is pending, so that a script's test for an empty result
// needs no trimming.
std::string pending_list(const JudgedPlan& judged) {
    if (judged.pending.empty()) return "";
    return format_tile_ranges(judged.pending) + "\n";
}

// Nothing when no host is named, as for pending_list.
std::string failing_hosts_list(const JudgedPlan& judged) {
    std::string list;
    for (const TransientHost& host : hosts_with_transient_failures(judged.judgements)) {
        // The comma goes in front of each host but the first, so hosts a and b give "a,b" with
        // nothing trailing.
        list += (list.empty() ? "" : ",") + host.host;
    }
    return list.empty() ? list : list + "\n";
}

}  // namespace

// An error from judge_plan is handed back unchanged, with no partial report.
std::expected<TilesReport, std::string> report_status(const StatusOptions& options) {
    const auto judged = judge_plan(options.manifest_path, options.stall_after);
    if (!judged) return std::unexpected(judged.error());
    TilesReport report;
    // Set before the format is chosen, so that callers can rely on it whatever the text holds.
    report.all_done = judged->pending.empty();
    // There is no default case: a format added to the enum without a case here would return an
    // empty text.
    switch (options.format) {
        case StatusFormat::kText:
            report.text = status_text(*judged);
            break;
        case StatusFormat::kJson:
            report.text = status_json(*judged);
            break;
        case StatusFormat::kPending:
            report.text = pending_list(*judged);
            break;
        case StatusFormat::kFailingHosts:
            report.text = failing_hosts_list(*judged);
            break;
    }
    return report;
}

}  // namespace tavelorn
