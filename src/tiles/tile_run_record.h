#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelorn {

inline constexpr std::string_view kTileRunSchema = "tavelorn.tile-run.v1";

// How one run of the renderer for a tile went, as the task wrapper saw it. Written when
// the run starts (ended_unix_ms empty) and again when it ends, each time as a whole file.
struct TileRunRecord {
    std::string plan_id;
    std::uint64_t tile = 0;
    std::string host;
    std::int64_t pid = 0;  // of the wrapper, on host
    std::int64_t started_unix_ms = 0;
    std::optional<std::int64_t> ended_unix_ms;
    std::optional<int> exit_status;  // when the renderer exited
    std::optional<int> signal;       // when a signal ended it
    std::string last_line;           // the renderer's last line on standard error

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

// "2026-12-14T05:30:01.250Z"
std::string utc_text(std::int64_t unix_ms);

}  // namespace tavelorn
