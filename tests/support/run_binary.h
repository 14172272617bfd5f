#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavelorn::testing {

// Where the child's standard error goes.
enum class StandardErrorMode {
    kCaptured,    // a pipe read by the test
    kClosed,      // descriptor 2 not open at all
    kDevFull,     // /dev/full: every write fails with ENOSPC
    kBrokenPipe,  // a pipe whose reader has already gone
};

struct RunSettings {
    std::string working_directory;  // empty: the test's own
    // Variables to set (a value) or remove (nullopt) in the child's environment.
    // TAVELORN_RAYTRACER_THREADS is removed unless given here.
    std::map<std::string, std::optional<std::string>> environment;
    StandardErrorMode standard_error = StandardErrorMode::kCaptured;
    // Raw argv[0]; empty uses the binary path.
    std::optional<std::string> program_name;
    // A child still running after this long is killed (SIGKILL) and reported as timed out.
    std::chrono::milliseconds timeout{std::chrono::seconds(600)};
};

struct ProcessResult {
    int exit_status = -1;  // -1 when the child ended by a signal
    int signal = 0;
    bool timed_out = false;  // killed after RunSettings::timeout
    std::string standard_error;
    std::string standard_output;
};

// Runs binary with args (argv[1..]) and waits for it, at most settings.timeout; standard
// input is /dev/null.
ProcessResult run_binary(const std::string& binary, const std::vector<std::string>& args,
                         const RunSettings& settings = {});

}  // namespace tavelorn::testing
