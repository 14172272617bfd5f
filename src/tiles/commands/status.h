#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "tiles/commands/tiles_report.h"
#include "tiles/state/tile_state.h"

namespace tavelorn {

enum class StatusFormat { kText, kJson, kPending, kFailingHosts };

struct StatusOptions {
    std::string manifest_path;
    StatusFormat format = StatusFormat::kText;
    std::chrono::seconds stall_after = kDefaultStallAfter;

    friend bool operator==(const StatusOptions&, const StatusOptions&) = default;
};

// The tiles not done, one line each, the hosts where tiles keep failing transiently, and
// a total line; or the same as JSON; or only the indices of the tiles not done,
// comma-separated; or only those hosts, comma-separated (for sbatch --exclude). Fails
// when the manifest is unusable or the scene changed since the plan.
std::expected<TilesReport, std::string> report_status(const StatusOptions& options);

}  // namespace tavelorn
