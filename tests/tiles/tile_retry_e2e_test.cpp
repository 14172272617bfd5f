// How the task wrapper sorts the ways a tile can fail, retries the transient ones, and
// ends with a status a farm can retry on; with stand-in renderers that fail on purpose.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tiles_e2e_harness.h"

namespace tavelorn::testing {
namespace {

class TileRetryEndToEndTest : public TilesEndToEndTest {
  protected:
    // A shell script as the renderer; "$runs" counts its runs in a file beside it.
    std::string stand_in(const std::string& name, const std::string& body) const {
        const std::string counter = scratch.file(name + ".runs");
        const std::string path =
            scratch.write(name, "#!/bin/sh\nruns=$(( $(cat '" + counter +
                                    "' 2>/dev/null || echo 0) + 1 ))\n" + "echo $runs > '" +
                                    counter + "'\n" + body);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    int runs_of(const std::string& name) const {
        if (!scratch.exists(name + ".runs")) return 0;
        return std::stoi(scratch.read(name + ".runs"));
    }

    void plan_with(const std::string& renderer, const std::string& grid = "1x1") const {
        const ProcessResult planned =
            tiles({"plan", "scene.cfg", "--tiles", grid, "--output-dir", kTileDirectory,
                   "--renderer", renderer});
        ASSERT_EQ(planned.exit_status, 0) << planned.standard_error;
    }

    std::string plan_id() const {
        const std::string text = scratch.read(std::string(kTileDirectory) + "/manifest.json");
        std::smatch match;
        EXPECT_TRUE(std::regex_search(text, match, std::regex("\"plan_id\": \"([0-9a-f]+)\"")));
        return match[1].str();
    }

    std::string record_of(int tile) const {
        return scratch.read(
            tile_file(tile, ".run.json").substr(scratch.path().string().size() + 1));
    }
};

// Each way a tile can fail: the class, the wrapper's status, how often the renderer ran
// (with --retries 2, a transient failure runs three times), and what status says.
TEST_F(TileRetryEndToEndTest, EachFailureHasItsClassAndStatus) {
    const std::string error_line = "echo 'tavelorn_raytracer_error:";
    struct Case {
        std::string name;
        std::string body;  // of the stand-in renderer
        int exit_status;
        int runs;
        std::string state;  // after "tile 0 (x 0..41, y 0..31): "
        std::string end_class;
    };
    const Case kCases[] = {
        {"killed", "kill -KILL $$\n", 75, 3, "killed by signal 9 after 3 attempts",
         "failed_transient"},
        {"out-of-memory", error_line + "Cannot allocate memory (os error 12)' >&2\nexit 2\n",
         75, 3, "failed transiently after 3 attempts: Cannot allocate memory (os error 12)",
         "failed_transient"},
        {"io-error", error_line + "Input/output error (os error 5)' >&2\nexit 2\n", 75, 3,
         "failed transiently after 3 attempts: Input/output error (os error 5)",
         "failed_transient"},
        {"output-refused", error_line + "Permission denied (os error 13)' >&2\nexit 2\n", 2, 1,
         "failed: Permission denied (os error 13)", "failed_permanent"},
        {"bad-arguments", error_line + "--output is required' >&2\nexit 2\n", 2, 1,
         "failed: --output is required", "failed_permanent"},
    };
    for (const Case& c : kCases) {
        plan_with(stand_in(c.name, c.body));
        const ProcessResult ran =
            tiles({"render", manifest(), "--tile", "0", "--retry-delay", "0"});
        EXPECT_EQ(ran.exit_status, c.exit_status) << c.name << ": " << ran.standard_error;
        EXPECT_NE(ran.standard_error.find(
                      "tavelorn-tiles: tile 0 (x 0..41, y 0..31): " + c.state + "\n"),
                  std::string::npos)
            << c.name << ": " << ran.standard_error;
        EXPECT_EQ(runs_of(c.name), c.runs) << c.name;
        const ProcessResult status = tiles({"status", manifest()});
        EXPECT_EQ(status.standard_output,
                  "tile 0 (x 0..41, y 0..31): " + c.state + "\ntiles done 0/1; not stitched\n")
            << c.name;
        const std::string json = tiles({"status", manifest(), "--json"}).standard_output;
        EXPECT_NE(json.find("\"end_class\":\"" + c.end_class +
                            "\",\"attempts\":" + std::to_string(c.runs) + "}"),
                  std::string::npos)
            << c.name << ": " << json;
        EXPECT_NE(record_of(0).find("\"end_class\":\"" + c.end_class + "\""), std::string::npos)
            << c.name;
        std::filesystem::remove_all(scratch.file(kTileDirectory));
    }
}

// The wrapper's own failures: a renderer missing on this host is worth another host; a
// scene gone or edited since the plan is not worth any.
TEST_F(TileRetryEndToEndTest, TheWrappersOwnFailuresHaveClassesToo) {
    plan_with(scratch.file("no-such-renderer"));
    ProcessResult ran = tiles({"render", manifest(), "--tile", "0", "--retry-delay", "0"});
    EXPECT_EQ(ran.exit_status, 75) << ran.standard_error;
    EXPECT_NE(ran.standard_error.find("failed transiently after 3 attempts: cannot start " +
                                      scratch.file("no-such-renderer") +
                                      ": No such file or directory (os error 2)\n"),
              std::string::npos)
        << ran.standard_error;
    std::filesystem::remove_all(scratch.file(kTileDirectory));

    plan("1x1");
    std::filesystem::remove(scratch.file("scene.cfg"));
    ran = tiles({"render", manifest(), "--tile", "0", "--retry-delay", "0"});
    EXPECT_EQ(ran.exit_status, 2) << ran.standard_error;
    EXPECT_NE(ran.standard_error.find("(os error 2)\n"), std::string::npos)
        << ran.standard_error;
    EXPECT_NE(record_of(0).find("\"end_class\":\"failed_permanent\""), std::string::npos);
    EXPECT_EQ(record_of(0).find("\"attempts\""), std::string::npos);
}

// A renderer that fails with an I/O error on its first run and renders on its second: the
// tile is done after one retry, with the pause between the two runs, and its record keeps
// the failed run. The picture is the whole render's.
TEST_F(TileRetryEndToEndTest, ARetryThatSucceedsMakesTheTileDone) {
    plan_with(stand_in("flaky",
                       "if [ $runs -eq 1 ]; then echo 'tavelorn_raytracer_error:Input/output "
                       "error (os error 5)' >&2; exit 2; fi\nexec '" +
                           kRenderer + "' \"$@\"\n"),
              "2x1");
    const ProcessResult ran =
        tiles({"render", manifest(), "--task", "0", "--tasks", "1", "--retry-delay", "0.2"});
    EXPECT_EQ(ran.exit_status, 0) << ran.standard_error;
    EXPECT_EQ(runs_of("flaky"), 3);  // tile 0 twice, tile 1 once
    const std::string record = record_of(0);
    std::smatch times;
    ASSERT_TRUE(std::regex_search(
        record, times,
        std::regex("\"started_unix_ms\":([0-9]+).*\"attempts\":\\[\\{\"host\":\"[^\"]*\","
                   "\"started_unix_ms\":[0-9]+,\"ended_unix_ms\":([0-9]+),\"exit_status\":2,"
                   "\"signal\":null,\"end_class\":\"failed_transient\",\"last_line\":"
                   "\"tavelorn_raytracer_error:Input/output error \\(os error 5\\)\"\\}\\]")))
        << record;
    EXPECT_GE(std::stoll(times[1].str()) - std::stoll(times[2].str()), 200) << record;
    EXPECT_NE(record.find("\"end_class\":\"done\""), std::string::npos) << record;
    EXPECT_EQ(record_of(1).find("\"attempts\""), std::string::npos);
    EXPECT_EQ(tiles({"status", manifest()}).standard_output, "tiles done 2/2; not stitched\n");
    ASSERT_EQ(tiles({"stitch", manifest(), "-o", "stitched.ppm"}).exit_status, 0);
    EXPECT_TRUE(scratch.read("stitched.ppm") == full_render());
}

// With --retries 0 a transient failure ends the task at once with 75; the farm's retry of
// the task then renders the tile, and the record still tells of the failed run.
TEST_F(TileRetryEndToEndTest, ARetryByTheFarmKeepsTheEarlierAttempt) {
    plan_with(stand_in("flaky", "if [ $runs -eq 1 ]; then kill -KILL $$; fi\nexec '" +
                                    kRenderer + "' \"$@\"\n"));
    ProcessResult ran = tiles({"render", manifest(), "--tile", "0", "--retries", "0"});
    EXPECT_EQ(ran.exit_status, 75) << ran.standard_error;
    EXPECT_EQ(tiles({"status", manifest(), "--pending"}).standard_output, "0\n");
    ran = tiles({"render", manifest(), "--tile", "0", "--retries", "0"});
    EXPECT_EQ(ran.exit_status, 0) << ran.standard_error;
    EXPECT_EQ(runs_of("flaky"), 2);
    EXPECT_NE(record_of(0).find("\"signal\":9,\"end_class\":\"failed_transient\""),
              std::string::npos)
        << record_of(0);
    EXPECT_EQ(tiles({"status", manifest()}).standard_output, "tiles done 1/1; not stitched\n");
}

// A farm's cancel during the pause before a retry ends the task at once: no further run,
// the signal's status, and the record of the failed run. The pause here is far longer
// than the 10 s the task is given to end after the signal.
TEST_F(TileRetryEndToEndTest, ACancelEndsThePauseBeforeARetry) {
    plan_with(stand_in("failing", "kill -KILL $$\n"));
    const std::string script =
        "\"$0\" render \"$1\" --tile 0 --retry-delay 300 >/dev/null 2>&1 & w=$!\n"
        "for i in $(seq 200); do grep -q '\"end_class\"' \"$2\" 2>/dev/null && break; "
        "[ -s \"$3\" ] && break; sleep 0.05; done\n"
        "sleep 0.2; kill -TERM $w\n"
        "if timeout 10 tail --pid=$w -f /dev/null; then wait $w; echo \"wrapper $?\"; "
        "else echo 'still pausing'; kill -KILL $w; fi\n";
    const ProcessResult ran =
        run("/bin/sh", {"-c", script, kTiles, manifest(), tile_file(0, ".run.json"),
                        scratch.file("failing.runs")});
    EXPECT_EQ(ran.standard_output, "wrapper 143\n") << ran.standard_error;
    EXPECT_EQ(runs_of("failing"), 1);
    EXPECT_EQ(tiles({"status", manifest()}).standard_output,
              "tile 0 (x 0..41, y 0..31): killed by signal 9\ntiles done 0/1; not stitched\n");
}

// The worst tile of a task sets its status: a permanent failure outweighs a transient one.
TEST_F(TileRetryEndToEndTest, TheWorstTileSetsTheTasksStatus) {
    plan_with(stand_in("mixed",
                       "case \"$*\" in *'--x-start 0 '*) kill -KILL $$;; esac\n"
                       "echo 'tavelorn_raytracer_error:Is a directory (os error 21)' >&2\n"
                       "exit 2\n"),
              "2x1");
    const auto task = [&](const std::string& only) {
        return tiles({"render", manifest(), "--task", "0", "--tasks", "1", "--only", only,
                      "--retries", "0"})
            .exit_status;
    };
    EXPECT_EQ(task("0"), 75);
    EXPECT_EQ(task("1"), 2);
    EXPECT_EQ(task("0-1"), 2);
    EXPECT_EQ(tiles({"status", manifest()}).standard_output,
              "tile 0 (x 0..20, y 0..31): killed by signal 9 after 2 attempts\n"
              "tile 1 (x 20..41, y 0..31): failed after 2 attempts: Is a directory (os error "
              "21)\n"
              "tiles done 0/2; not stitched\n");
}

// Records written as tasks on several hosts would leave them: status names the hosts on
// which two or more tiles failed transiently, in text and in JSON.
TEST_F(TileRetryEndToEndTest, StatusNamesHostsWhereTilesKeepFailing) {
    plan("3x2");
    const std::string id = plan_id();
    const auto record = [&](int tile, const std::string& host, const std::string& ending,
                            const std::string& attempts) {
        scratch.write(tile_file(tile, ".run.json").substr(scratch.path().string().size() + 1),
                      "{\"schema\":\"tavelorn.tile-run.v1\",\"plan_id\":\"" + id +
                          "\",\"tile\":" + std::to_string(tile) + ",\"host\":\"" + host +
                          "\",\"pid\":4194304,\"started_unix_ms\":1797226155282,"
                          "\"ended_unix_ms\":1797226155300," +
                          ending + attempts + "}\n");
    };
    const std::string no_space =
        "\"exit_status\":2,\"signal\":null,\"last_line\":\"tavelorn_raytracer_error:No space "
        "left on device (os error 28)\",\"end_class\":\"failed_transient\"";
    const std::string refused =
        "\"exit_status\":2,\"signal\":null,\"last_line\":\"tavelorn_raytracer_error:Is a "
        "directory (os error 21)\",\"end_class\":\"failed_permanent\"";
    const std::string killed_on_b =
        ",\"attempts\":[{\"host\":\"node-b\",\"started_unix_ms\":1,\"ended_unix_ms\":2,"
        "\"exit_status\":null,\"signal\":9,\"end_class\":\"failed_transient\","
        "\"last_line\":\"\"}]";
    record(0, "node-a", no_space, "");
    record(1, "node-a", no_space, killed_on_b);
    record(2, "node-a", no_space, "");
    record(3, "node-b", no_space, "");
    record(4, "node-c", no_space, "");
    record(5, "node-d", refused, "");
    const ProcessResult status = tiles({"status", manifest()});
    EXPECT_EQ(status.exit_status, 1);
    const std::vector<std::string> lines = lines_of(status.standard_output);
    ASSERT_EQ(lines.size(), 8u) << status.standard_output;
    EXPECT_EQ(lines[1],
              "tile 1 (x 13..27, y 0..15): failed transiently after 2 attempts: No space left "
              "on device (os error 28)");
    EXPECT_EQ(lines[6], "hosts with transient failures: node-a (3 tiles), node-b (2 tiles)");
    EXPECT_EQ(lines[7], "tiles done 0/6; not stitched");
    const std::string json = tiles({"status", manifest(), "--json"}).standard_output;
    EXPECT_NE(json.find(",\"hosts_with_transient_failures\":[{\"host\":\"node-a\",\"tiles\":3},"
                        "{\"host\":\"node-b\",\"tiles\":2}]}"),
              std::string::npos)
        << json;
    EXPECT_EQ(tiles({"status", manifest(), "--failing-hosts"}).standard_output,
              "node-a,node-b\n");

    // The Slurm submit script keeps the render tasks off those hosts, against a stand-in
    // sbatch that records its arguments and answers with a job id.
    const std::string sbatch =
        scratch.write("bin/sbatch", "#!/bin/sh\necho \"$*\" >> '" +
                                        scratch.file("sbatch-calls") + "'\necho 7\n");
    std::filesystem::permissions(sbatch, std::filesystem::perms::owner_all);
    const std::string tiles_directory = std::filesystem::path(kTiles).parent_path().string();
    const std::string submit =
        std::string(TAVELORN_SOURCE_DIR) + "/examples/cluster/submit-tiles.sh";
    const auto submitted = [&](const std::string& setting) {
        std::filesystem::remove(scratch.file("sbatch-calls"));
        const ProcessResult ran =
            run("/bin/sh",
                {"-c", setting + " PATH=\"$0/bin:$1:$PATH\" bash \"$2\" \"$3\" out.ppm -c 1",
                 scratch.path().string(), tiles_directory, submit, manifest()});
        EXPECT_EQ(ran.exit_status, 0) << ran.standard_error;
        return lines_of(scratch.read("sbatch-calls"));
    };
    std::vector<std::string> calls = submitted("");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].starts_with("--parsable --array=0-5 --chdir=")) << calls[0];
    EXPECT_NE(calls[0].find(" --exclude=node-a,node-b -c 1 "), std::string::npos) << calls[0];
    calls = submitted("EXCLUDE_FAILING_HOSTS=0");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].find("--exclude"), std::string::npos) << calls[0];
}

}  // namespace
}  // namespace tavelorn::testing
