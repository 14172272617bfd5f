#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavelorn {

inline constexpr std::string_view kProgressSchema = "tavelorn.task-progress.v1";
// A snapshot is one line of a few hundred bytes; anything far larger is not one, and is
// not read whole.
inline constexpr std::uint64_t kMaxProgressFileBytes = 64 * 1024;

// What watch needs from one renderer progress snapshot.
struct TileProgress {
    std::uint64_t completed_rows = 0;
    std::uint64_t total_rows = 0;
    std::uint64_t pixels_completed = 0;
    std::uint64_t pixels_total = 0;
    double throughput = 0.0;  // pixels per second

    bool is_complete() const { return completed_rows == total_rows; }
    friend bool operator==(const TileProgress&, const TileProgress&) = default;
};

// The renderer truncates its progress file before rewriting it, so a reader may see an
// empty or half-written line at any moment. Anything that is not one whole, consistent
// snapshot gives nullopt; the caller counts that as not started.
std::optional<TileProgress> parse_progress(std::string_view text);

// Whether the text names the progress schema, whole or not.
bool claims_to_be_progress(std::string_view text);

}  // namespace tavelorn
