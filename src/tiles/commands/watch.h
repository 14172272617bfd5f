#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tiles/state/tile_state.h"

namespace tavelorn {

inline constexpr std::chrono::milliseconds kDefaultWatchInterval{500};
// Long enough to start watching just before plan or the renderer creates the file.
inline constexpr std::chrono::milliseconds kDefaultWaitForFile{5000};
inline constexpr std::chrono::milliseconds kDefaultPreviewEvery{10000};

struct WatchOptions {
    // A tiles manifest or a single render's progress file.
    std::string path;
    std::chrono::milliseconds interval = kDefaultWatchInterval;
    bool once = false;  // show the current state one time and stop
    std::chrono::milliseconds wait_for_file = kDefaultWaitForFile;
    std::chrono::seconds stall_after = kDefaultStallAfter;
    // For a plan: finish only once this plan's stitched image exists, not when its tiles do.
    bool until_stitched = false;
    // For a plan: a preview of the tiles done (preview.h) kept at this path, rewritten at
    // most every preview_every and at the last look.
    std::optional<std::string> preview_path{};
    std::chrono::milliseconds preview_every = kDefaultPreviewEvery;
    // For a single render: its scene, whose row costs make the time left (a plan names
    // its own scene).
    std::string scene{};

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

// Polls every interval and shows the summed progress until every tile is done (the plan
// judged by judge_plan, as status and stitch judge it), until nothing progressed for
// stall_after, or once; with until_stitched, also as soon as nothing is rendering and
// every tile left failed, since no stitch can come. A manifest replaced by a new plan is
// followed. Tiles whose run ended count no speed. Fails when the path is missing after
// wait_for_file, is neither a manifest nor a progress file, the manifest is broken, the
// scene changed since the plan, showing fails, or a preview cannot be written (a preview
// of a single render's progress file, or over the plan's own files, is refused at once).
std::expected<WatchOutcome, std::string> watch_progress(const WatchOptions& options,
                                                        const WatchDisplay& display,
                                                        const ShowText& show);

}  // namespace tavelorn
