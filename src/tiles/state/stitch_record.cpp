/*
 * Keeps a small JSON record beside the manifest of which image a plan was stitched to, and later
 * compares that image's file with it. record_stitch writes the record once the image is in place;
 * stitched_state reads it back and looks at the file again; describe_stitched puts the answer into
 * words. For a sequence, stitched_state goes through stitched_frames, which calls it again for
 * each frame and combines the answers. A record that cannot be read or parsed, or that carries
 * another plan's id, counts as not stitched.
 */
#include "tiles/state/stitch_record.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/replace_file.h"
#include "tiles/system/tile_io.h"

namespace tavelorn {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::uint64_t kMaxRecordBytes = 64 * 1024;

// Beside the manifest; a frame of a sequence has a record of its own.
std::string record_path(const PlanOnDisk& plan) {
    const std::string_view name =
        plan.manifest.frame ? plan.manifest.frame_stitch_record : kStitchRecordFileName;
    return (std::filesystem::path(plan.manifest_path).parent_path() / name).string();
}

// A sequence is stitched when every frame is.
StitchedState stitched_frames(const PlanOnDisk& plan) {
    StitchedState state{true, {}, true};
    state.frames = plan.manifest.frames.size();
    for (std::size_t i = 0; i < plan.manifest.frames.size(); ++i) {
        const StitchedState frame = stitched_state(
            PlanOnDisk{plan.manifest_path, frame_plan(plan.manifest, i), plan.manifest_status});
        state.stitched = state.stitched && frame.stitched;
        // A frame not yet stitched has no image that could have changed, so it leaves current
        // alone. With three frames, one unstitched and one changed, the count is 2 of 3, stitched
        // is false and current is false.
        state.current = state.current && (!frame.stitched || frame.current);
        if (frame.stitched) ++state.frames_stitched;
    }
    return state;
}

}  // namespace

std::string format_stitch_record(const StitchRecord& record) {
    const Json document = {
        {"schema", kStitchRecordSchema},
        {"plan_id", record.plan_id},
        {"output", record.output},
        {"size", record.size},
        {"modified_ns", record.modified_ns},
        {"device", record.device},
        {"inode", record.inode},
    };
    // A path need not be valid UTF-8, and dump throws on bad bytes by default; the replace handler
    // substitutes them instead. The indent of -1 keeps the record on one line.
    return document.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<StitchRecord> parse_stitch_record(std::string_view text) {
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    const auto schema = document.find("schema");
    if (schema == document.end() || *schema != kStitchRecordSchema) return std::nullopt;
    StitchRecord record;
    for (const auto& [key, into] :
         {std::pair<const char*, std::string*>{"plan_id", &record.plan_id},
          {"output", &record.output}}) {
        const auto value = document.find(key);
        if (value == document.end() || !value->is_string()) return std::nullopt;
        *into = value->get<std::string>();
    }
    for (const auto& [key, into] :
         {std::pair<const char*, std::uint64_t*>{"size", &record.size},
          {"device", &record.device},
          {"inode", &record.inode}}) {
        const auto value = document.find(key);
        if (value == document.end() || !value->is_number_unsigned()) return std::nullopt;
        *into = value->get<std::uint64_t>();
    }
    // Checked apart from the other numbers because it is signed: a time before the epoch is
    // negative and still valid, while a negative size, device or inode is refused.
    const auto modified = document.find("modified_ns");
    if (modified == document.end() || !modified->is_number_integer()) return std::nullopt;
    record.modified_ns = modified->get<std::int64_t>();
    return record;
}

std::expected<void, std::string> record_stitch(const PlanOnDisk& plan,
                                               const std::string& output_path) {
    const auto absolute = absolute_path(output_path);
    // Has to run after the image has its final name and content, since whatever is seen here
    // becomes the reference for later comparisons.
    const auto status = file_status(output_path);
    if (!absolute || !status) {
        return std::unexpected("cannot look at the stitched image " + output_path);
    }
    const StitchRecord record{plan.manifest.plan_id, *absolute,      status->size,
                              status->modified_ns,   status->device, status->inode};
    remove_stray_temporary_files(record_path(plan));
    return replace_file(record_path(plan), format_stitch_record(record), Durability::kSynced);
}

StitchedState stitched_state(const PlanOnDisk& plan) {
    if (!plan.manifest.frames.empty()) return stitched_frames(plan);
    const auto text = read_regular_file(record_path(plan), kMaxRecordBytes);
    if (!text) return {};
    const auto record = parse_stitch_record(*text);
    if (!record || record->plan_id != plan.manifest.plan_id) return {};
    // From here on the plan counts as stitched even if the image is gone; a missing or altered
    // file only leaves current false.
    StitchedState state{true, record->output, false};
    const auto now = file_status(record->output);
    // The image is not read, only its file status compared. Identity counts as well as content, so
    // an identical copy moved into its place under another inode is reported as changed.
    state.current = now && now->regular && now->device == record->device &&
                    now->inode == record->inode && now->size == record->size &&
                    now->modified_ns == record->modified_ns;
    return state;
}

std::string describe_stitched(const StitchedState& state) {
    // Only stitched_frames sets frames, so a count above 0 marks a sequence, whose output is empty
    // and must not be printed.
    if (state.frames > 0) {
        return "frames stitched " + std::to_string(state.frames_stitched) + "/" +
               std::to_string(state.frames) +
               (state.current ? "" : ", but an image of one changed since");
    }
    if (!state.stitched) return "not stitched";
    if (!state.current) return "stitched to " + state.output + ", but that file changed since";
    return "stitched to " + state.output;
}

}  // namespace tavelorn
