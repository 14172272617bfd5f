#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tiles/state/tile_state.h"

namespace tavelorn {

inline constexpr std::string_view kStitchRecordSchema = "tavelorn.tiles-stitched.v1";

// Which file holds a plan's stitched image, and what that file looked like right after
// stitch wrote it: a file changed or replaced since then is no longer this plan's result.
struct StitchRecord {
    std::string plan_id;
    std::string output;  // absolute
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const StitchRecord&, const StitchRecord&) = default;
};

std::string format_stitch_record(const StitchRecord& record);
std::optional<StitchRecord> parse_stitch_record(std::string_view text);

// Writes the record of the image just committed at output_path beside the plan's manifest.
std::expected<void, std::string> record_stitch(const PlanOnDisk& plan,
                                               const std::string& output_path);

// Whether the plan has been stitched, where to, and whether that file is still the one
// stitch wrote. Only a record with this plan's id counts: a re-plan removes the old record
// and makes a new id, so an earlier plan's image is never taken for this plan's.
struct StitchedState {
    bool stitched = false;
    std::string output;
    bool current = false;  // the file at output is still the one stitch wrote
    // Of a frame sequence: stitched and current tell of every frame, output is empty.
    std::uint64_t frames = 0;
    std::uint64_t frames_stitched = 0;
};

StitchedState stitched_state(const PlanOnDisk& plan);

// "stitched to /out/full.ppm", "stitched to /out/full.ppm, but that file changed since",
// "not stitched"; of a sequence "frames stitched 2/3", with ", but an image of one changed
// since" when one did.
std::string describe_stitched(const StitchedState& state);

}  // namespace tavelorn
