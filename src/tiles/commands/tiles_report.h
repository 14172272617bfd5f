#pragma once

#include <string>

namespace tavelorn {

// What a command prints, and whether every tile of the plan is done.
struct TilesReport {
    std::string text;
    bool all_done = false;
};

}  // namespace tavelorn
