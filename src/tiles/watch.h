#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tavelorn {

inline constexpr std::chrono::milliseconds kDefaultWatchInterval{500};

struct WatchOptions {
    // A tiles manifest, or anything else: a single render's progress file, which need
    // not exist yet.
    std::string path;
    std::chrono::milliseconds interval = kDefaultWatchInterval;
    bool once = false;  // show the current state one time and stop

    friend bool operator==(const WatchOptions&, const WatchOptions&) = default;
};

// A terminal gets one bar rewritten in place; anything else gets plain lines, one each
// time the rows or tiles done change.
enum class WatchOutput { kTerminal, kLines };

using ShowText = std::function<std::expected<void, std::string>(std::string_view)>;

// Polls the progress files every interval and shows the summed progress until every
// tile reports completion. Fails when the manifest is broken or showing fails.
std::expected<void, std::string> watch_progress(const WatchOptions& options, WatchOutput output,
                                                const ShowText& show);

}  // namespace tavelorn
