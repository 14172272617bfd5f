#pragma once

#include <string>
#include <variant>

#include "tiles/commands/check.h"
#include "tiles/commands/commands.h"
#include "tiles/commands/plan.h"
#include "tiles/commands/render.h"
#include "tiles/commands/status.h"
#include "tiles/commands/stitch.h"
#include "tiles/commands/watch.h"

namespace tavelorn {

struct HelpRequest {
    std::string command;  // the command asked about; empty for the whole usage

    friend bool operator==(const HelpRequest&, const HelpRequest&) = default;
};

struct VersionRequest {
    friend bool operator==(const VersionRequest&, const VersionRequest&) = default;
};

// What the command line asks for: the help, the version or one command with its options.
using TilesCommand =
    std::variant<HelpRequest, VersionRequest, PlanOptions, StitchOptions, WatchOptions,
                 StatusOptions, CommandsOptions, CheckOptions, RenderTaskOptions>;

}  // namespace tavelorn
