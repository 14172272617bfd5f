#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tiles/state/tile_state.h"

namespace tavelorn {

// A host on which several tiles failed transiently: a node short of memory or disk, or
// without the renderer, that a farm should stop sending work to.
struct TransientHost {
    std::string host;
    std::size_t tiles = 0;  // tiles with at least one transient failure there

    friend bool operator==(const TransientHost&, const TransientHost&) = default;
};

// One tile failing on a host is bad luck; two are the host.
inline constexpr std::size_t kMinTilesForBadHost = 2;

// The hosts where kMinTilesForBadHost or more tiles failed transiently, in any run their
// records keep (the latest and the earlier attempts, done tiles included), most tiles
// first, then by name.
std::vector<TransientHost> hosts_with_transient_failures(
    const std::vector<TileJudgement>& judgements);

// "hosts with transient failures: nodeA (3 tiles), nodeB (2 tiles)"; empty for no host.
std::string describe_transient_hosts(const std::vector<TransientHost>& hosts);

}  // namespace tavelorn
