#pragma once

#include <expected>
#include <string>

#include "tiles/commands/tiles_report.h"

namespace tavelorn {

struct CommandsOptions {
    std::string manifest_path;
    bool pending = false;  // only the tiles not done

    friend bool operator==(const CommandsOptions&, const CommandsOptions&) = default;
};

// The renderer command lines of every tile, or of the tiles not done.
std::expected<TilesReport, std::string> report_commands(const CommandsOptions& options);

}  // namespace tavelorn
