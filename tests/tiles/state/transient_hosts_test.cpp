#include "tiles/state/transient_hosts.h"

#include <gtest/gtest.h>

namespace tavelorn {
namespace {

TileRunRecord run_on(const std::string& host, TileEndClass end_class) {
    TileRunRecord run;
    run.host = host;
    run.started_unix_ms = 1;
    run.ended_unix_ms = 2;
    run.exit_status = end_class == TileEndClass::kDone ? 0 : 2;
    run.end_class = end_class;
    return run;
}

TileAttempt attempt_on(const std::string& host, TileEndClass end_class) {
    return as_attempt(run_on(host, end_class));
}

TileJudgement judged(std::optional<TileRunRecord> run) {
    TileJudgement judgement;
    judgement.run = std::move(run);
    return judgement;
}

// Per host, the tiles with a transient failure in any run their records keep: a tile
// retried three times on one host counts once; a permanent failure or a run still going
// counts nothing; a done tile still tells of the host that failed it before.
TEST(TransientHosts, CountsTilesPerHostFromTwoUp) {
    TileRunRecord retried = run_on("nodeA", TileEndClass::kFailedTransient);
    retried.earlier_attempts = {attempt_on("nodeA", TileEndClass::kFailedTransient),
                                attempt_on("nodeA", TileEndClass::kFailedTransient)};
    TileRunRecord done_elsewhere = run_on("nodeC", TileEndClass::kDone);
    done_elsewhere.earlier_attempts = {attempt_on("nodeA", TileEndClass::kFailedTransient),
                                       attempt_on("nodeB", TileEndClass::kFailedTransient)};
    TileRunRecord running = run_on("nodeD", TileEndClass::kFailedTransient);
    running.ended_unix_ms.reset();
    // An older wrapper's record has no class: its line tells it.
    TileRunRecord older = run_on("nodeB", TileEndClass::kFailedTransient);
    older.end_class.reset();
    older.last_line = "tavelorn_raytracer_error:Input/output error (os error 5)";
    const std::vector<TileJudgement> judgements = {
        judged(retried),
        judged(done_elsewhere),
        judged(run_on("nodeA", TileEndClass::kFailedTransient)),
        judged(older),
        judged(run_on("nodeC", TileEndClass::kFailedPermanent)),
        judged(run_on("nodeC", TileEndClass::kFailedPermanent)),
        judged(running),
        judged(running),
        judged(run_on("nodeE", TileEndClass::kFailedTransient)),
        judged(std::nullopt),
    };
    const std::vector<TransientHost> hosts = hosts_with_transient_failures(judgements);
    EXPECT_EQ(hosts, (std::vector<TransientHost>{{"nodeA", 3}, {"nodeB", 2}}));
    EXPECT_EQ(describe_transient_hosts(hosts),
              "hosts with transient failures: nodeA (3 tiles), nodeB (2 tiles)");
    EXPECT_EQ(describe_transient_hosts({}), "");
}

}  // namespace
}  // namespace tavelorn
