/*
 * Picks out hosts where several tiles failed transiently and formats them as one line. Each tile's
 * record yields a set of hosts, from its earlier attempts and its latest run, and the counts are
 * of tiles rather than failures.
 */
#include "tiles/state/transient_hosts.h"

#include <algorithm>
#include <map>
#include <set>

namespace tavelorn {

std::vector<TransientHost> hosts_with_transient_failures(
    const std::vector<TileJudgement>& judgements) {
    std::map<std::string, std::size_t> tiles_by_host;
    for (const TileJudgement& judgement : judgements) {
        if (!judgement.run) continue;
        const TileRunRecord& run = *judgement.run;
        std::set<std::string> hosts;  // a tile counts once per host however often it failed
        for (const TileAttempt& attempt : run.earlier_attempts) {
            if (attempt.end_class == TileEndClass::kFailedTransient) hosts.insert(attempt.host);
        }
        // A run still under way has no outcome to judge, so ended() is tested first.
        if (run.ended() && end_class_of(run) == TileEndClass::kFailedTransient) {
            hosts.insert(run.host);
        }
        for (const std::string& host : hosts) ++tiles_by_host[host];
    }
    std::vector<TransientHost> bad;
    for (const auto& [host, tiles] : tiles_by_host) {
        if (tiles >= kMinTilesForBadHost) bad.push_back({host, tiles});
    }
    // The map yields hosts by name and the stable sort keeps that order among equals: nodeA 2,
    // nodeB 2, nodeC 3 becomes nodeC, nodeA, nodeB.
    std::ranges::stable_sort(bad, std::greater<>(), &TransientHost::tiles);
    return bad;
}

std::string describe_transient_hosts(const std::vector<TransientHost>& hosts) {
    if (hosts.empty()) return "";
    std::string text = "hosts with transient failures: ";
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (i != 0) text += ", ";
        text += hosts[i].host + " (" + std::to_string(hosts[i].tiles) + " tiles)";
    }
    return text;
}

}  // namespace tavelorn
