#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tiles/plan/scene_fingerprint.h"
#include "tiles/state/tile_end_class.h"

namespace tavelorn {

inline constexpr std::string_view kTileRunSchema = "tavelorn.tile-run.v1";

// The finished image as the wrapper found it once the renderer had ended: a later reader
// tells by these that the image is still the one this run made.
struct TileImageIdentity {
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string sha256;  // of the whole file, header included
    // Absent in records written before it was recorded: such an image is always re-hashed.
    std::optional<std::int64_t> changed_ns;

    friend bool operator==(const TileImageIdentity&, const TileImageIdentity&) = default;
};

// The highest signal number there is; anything above is no signal.
inline constexpr std::int64_t kMaxSignalNumber = 64;

// An earlier run of the tile that failed and was run again: where, when, and how it ended.
struct TileAttempt {
    std::string host;
    std::int64_t started_unix_ms = 0;
    std::int64_t ended_unix_ms = 0;
    std::optional<int> exit_status;
    std::optional<int> signal;
    TileEndClass end_class = TileEndClass::kFailedPermanent;
    std::string last_line;  // cut to kMaxAttemptLine bytes

    friend bool operator==(const TileAttempt&, const TileAttempt&) = default;
};

// The earlier attempts a record keeps, the latest ones, and of each one's line what
// tells the failure, so that a record stays a few kilobytes however often it is retried.
inline constexpr std::size_t kMaxKeptAttempts = 8;
inline constexpr std::size_t kMaxAttemptLine = 200;

// How one run of the renderer for a tile went, as the task wrapper saw it. Written when
// the renderer is about to start (ended_unix_ms empty) and again when it has ended, each
// time as a whole file. Process ids lie in 1..kMaxProcessId, an exit status in 0..255 and
// a signal in 1..kMaxSignalNumber; a record with anything else is not a record.
struct TileRunRecord {
    std::string plan_id;
    std::uint64_t tile = 0;
    std::string host;
    std::int64_t pid = 0;                      // of the wrapper, on host
    std::optional<std::int64_t> renderer_pid;  // on host
    std::int64_t started_unix_ms = 0;
    std::optional<std::int64_t> ended_unix_ms;
    std::optional<int> exit_status;  // when the renderer exited
    std::optional<int> signal;       // when a signal ended it
    // The scene the wrapper checked against the plan and handed to the renderer. Absent
    // in records written before it was recorded: their tiles are never done.
    std::optional<SceneFingerprint> scene;
    std::optional<TileImageIdentity> image;  // when the run rendered its tile
    std::string last_line;  // the renderer's last line on standard error, or the wrapper's
    // How the run ended for a retry policy; absent in records written before it was
    // recorded (end_class_of then tells it from the rest).
    std::optional<TileEndClass> end_class;
    // The runs of this tile before this one that failed, oldest first ("attempts").
    std::vector<TileAttempt> earlier_attempts;

    bool ended() const { return ended_unix_ms.has_value(); }
    friend bool operator==(const TileRunRecord&, const TileRunRecord&) = default;
};

// One JSON object and a line feed; the times also as UTC text for people.
std::string format_run_record(const TileRunRecord& record);

// nullopt for anything that is not a whole record.
std::optional<TileRunRecord> parse_run_record(std::string_view text);

// The record at path, when there is a readable one.
std::optional<TileRunRecord> read_run_record(const std::string& path);

// The failure the record tells, without the renderer's error prefix:
// "No space left on device (os error 28)", or "exit status 3" when it printed nothing.
std::string run_failure_text(const TileRunRecord& record);

// How an ended run ended: as recorded, else as its exit status, signal and line tell.
TileEndClass end_class_of(const TileRunRecord& record);

// The record's run as an earlier attempt of the next one.
TileAttempt as_attempt(const TileRunRecord& record);

// " after 3 attempts" when the tile was run more than once, else nothing.
std::string attempts_note(const TileRunRecord& record);

// "failed", or "failed transiently" when another run may succeed, and attempts_note.
std::string failure_heading(const TileRunRecord& record);

// "2026-12-14T05:30:01.250Z"
std::string utc_text(std::int64_t unix_ms);

}  // namespace tavelorn
