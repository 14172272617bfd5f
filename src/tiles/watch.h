#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "tiles/tile_state.h"

namespace tavelorn {

inline constexpr std::chrono::milliseconds kDefaultWatchInterval{500};
// Long enough to start watching just before plan or the renderer creates the file.
inline constexpr std::chrono::milliseconds kDefaultWaitForFile{5000};

struct WatchOptions {
    // A tiles manifest or a single render's progress file.
    std::string path;
    std::chrono::milliseconds interval = kDefaultWatchInterval;
    bool once = false;  // show the current state one time and stop
    std::chrono::milliseconds wait_for_file = kDefaultWaitForFile;
    std::chrono::seconds stall_after = kDefaultStallAfter;
    // For a plan: finish only once this plan's stitched image exists, not when its tiles do.
    bool until_stitched = false;
    // For a single render: its scene, whose row costs make the time left (a plan names
    // its own scene).
    std::string scene;

    friend bool operator==(const WatchOptions&, const WatchOptions&) = default;
};

// A terminal gets one bar rewritten in place, at most `columns` wide; anything else gets
// plain lines, one each time the rows or tiles done change.
enum class WatchOutput { kTerminal, kLines };

struct WatchDisplay {
    WatchOutput output = WatchOutput::kLines;
    std::uint64_t columns = 80;
};

// How a watch ended without failing.
struct WatchOutcome {
    bool finished = false;  // every tile is done
    std::string why_not;    // otherwise: which tiles are not done, one line each
};

using ShowText = std::function<std::expected<void, std::string>(std::string_view)>;

// Polls every interval and shows the summed progress until every tile is done (tile
// state as tile_state.h judges it, and the scene unchanged, as status requires), until
// nothing progressed for stall_after, or once. A manifest replaced by a new plan is
// followed. Tiles whose run ended count no speed. Fails when the path is missing after
// wait_for_file, is neither a manifest nor a progress file, the manifest is broken, the
// scene changed since the plan, or showing fails.
std::expected<WatchOutcome, std::string> watch_progress(const WatchOptions& options,
                                                        const WatchDisplay& display,
                                                        const ShowText& show);

}  // namespace tavelorn
