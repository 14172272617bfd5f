#pragma once

#include <signal.h>

#include <chrono>
#include <expected>
#include <functional>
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

// What a started program is given beyond its arguments.
struct ProcessSetup {
    // An open file the program gets as descriptor kInheritedFd (-1: none).
    int inherited_fd = -1;
    // Called with the program's process id once it exists and before it runs: a failure
    // ends the program unrun and is returned by run.
    std::function<std::expected<void, std::string>(pid_t)> before_start;
    // Called about every tick_every while the program runs; never when it is zero.
    std::chrono::milliseconds tick_every{0};
    std::function<void()> on_tick;
};

// The descriptor number under which the program finds ProcessSetup::inherited_fd; it
// reads the file by the path "/proc/self/fd/3".
inline constexpr int kInheritedFd = 3;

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
    // The program is killed when this process dies, however it dies, so that no renderer
    // goes on writing a tile that nobody will record.
    std::expected<ProcessEnd, std::string> run(const std::vector<std::string>& argv,
                                               const ProcessSetup& setup = {});

    // The first signal received, if any, including one that arrived between runs: the
    // caller should start nothing more.
    std::optional<int> received();

    // Waits for the time given, or until a held signal arrives (false then), so that a
    // pause between runs does not delay a farm's cancel.
    bool wait_without_signal(std::chrono::milliseconds time);

  private:
    int signal_fd_ = -1;
    int open_error_ = 0;
    std::optional<int> received_;
    sigset_t previous_mask_{};  // restored on destruction
};

}  // namespace tavelorn
