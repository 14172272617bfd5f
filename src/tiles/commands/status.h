#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "tiles/state/tile_state.h"

namespace tavelorn {

enum class StatusFormat { kText, kJson, kPending, kFailingHosts };

struct StatusOptions {
    std::string manifest_path;
    StatusFormat format = StatusFormat::kText;
    std::chrono::seconds stall_after = kDefaultStallAfter;

    friend bool operator==(const StatusOptions&, const StatusOptions&) = default;
};

struct CommandsOptions {
    std::string manifest_path;
    bool pending = false;  // only the tiles not done

    friend bool operator==(const CommandsOptions&, const CommandsOptions&) = default;
};

// What a command prints, and whether every tile of the plan is done.
struct TilesReport {
    std::string text;
    bool all_done = false;
};

// The tiles not done, one line each, the hosts where tiles keep failing transiently, and
// a total line; or the same as JSON; or only the indices of the tiles not done,
// comma-separated; or only those hosts, comma-separated (for sbatch --exclude). Fails
// when the manifest is unusable or the scene changed since the plan.
std::expected<TilesReport, std::string> report_status(const StatusOptions& options);

// The renderer command lines of every tile, or of the tiles not done.
std::expected<TilesReport, std::string> report_commands(const CommandsOptions& options);

// "tile 5 (x 240..480, y 180..360)"
std::string tile_label(const ManifestTile& tile);

}  // namespace tavelorn
