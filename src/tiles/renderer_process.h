#pragma once

#include <signal.h>

#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tavelorn {

// How a started program ended.
struct ProcessEnd {
    std::optional<int> exit_status;
    std::optional<int> signal;
    std::string last_line;  // of its standard error, without the line feed
};

// While alive, SIGTERM, SIGINT and SIGHUP are held for this process and handed to the
// program it runs, so that a farm's cancel reaches the renderer and the wrapper lives to
// record how the renderer ended. Create it on the main thread before any other starts.
class ForwardedSignals {
  public:
    ForwardedSignals();
    ~ForwardedSignals();
    ForwardedSignals(const ForwardedSignals&) = delete;
    ForwardedSignals& operator=(const ForwardedSignals&) = delete;

    std::expected<void, std::string> ready() const;

    // Starts argv[0] (searched on PATH when it has no slash) directly, without a shell,
    // with the signals at their defaults; copies its standard error through to ours while
    // keeping the last line; passes every held signal on to it; and waits for its end.
    std::expected<ProcessEnd, std::string> run(const std::vector<std::string>& argv);

    // The first signal received, if any, including one that arrived between runs: the
    // caller should start nothing more.
    std::optional<int> received();

  private:
    int signal_fd_ = -1;
    int open_error_ = 0;
    std::optional<int> received_;
    sigset_t previous_mask_{};  // restored on destruction
};

}  // namespace tavelorn
