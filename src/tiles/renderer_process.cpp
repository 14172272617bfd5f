/*
 * Runs a child program while passing termination signals on to it and copying its standard error.
 * The constructor blocks the signals and opens a signalfd for them, so they arrive as readable
 * data instead of interrupting the process. run starts the child with a pipe as its standard error
 * and polls pipe and signalfd until the pipe closes, then collects the exit. run and received
 * share one record of the first signal seen. The destructor puts the old signal mask back.
 */
#include "tiles/renderer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <utility>

#include "base/files.h"
#include "base/os_error.h"

// POSIX leaves this declaration to the program; it passes our environment on to the child.
extern char** environ;

namespace tavelorn {

namespace {

// One list serves both for blocking the signals here and for resetting them in the child.
constexpr int kForwarded[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kStandardError = 2;
// The last line kept: the renderer's summary and error lines are far shorter.
constexpr std::size_t kMaxLastLine = 4096;

sigset_t forwarded_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kForwarded) sigaddset(&set, signal);
    return set;
}

// Keeps the last complete line of a stream, or the unfinished one at its end.
class LastLine {
  public:
    // Chunks may split a line anywhere, so current_ carries its beginning over to the next call.
    // Characters past the limit are dropped until the line feed.
    void add(std::string_view bytes) {
        for (const char c : bytes) {
            if (c == '\n') {
                // Empty lines do not replace last_: "failed\n\n" still gives "failed".
                if (!current_.empty()) last_ = std::exchange(current_, std::string());
            } else if (current_.size() < kMaxLastLine) {
                current_ += c;
            }
        }
    }
    std::string text() const { return current_.empty() ? last_ : current_; }

  private:
    std::string last_;
    std::string current_;
};

}  // namespace

ForwardedSignals::ForwardedSignals() {
    const sigset_t set = forwarded_set();
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_mask_);
    // Opened after the signals are blocked, as a signalfd only gets what is not delivered the
    // normal way. SFD_NONBLOCK lets the loops that drain it stop when it is empty.
    signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    // Kept for ready(), since a constructor returns nothing and later calls may change errno.
    if (signal_fd_ < 0) open_error_ = errno;
}

ForwardedSignals::~ForwardedSignals() {
    // Signals that arrived after the last run are dropped, not delivered to us now.
    if (signal_fd_ >= 0) {
        signalfd_siginfo info{};
        // Has to happen before the mask is restored: a signal still pending would be delivered at
        // that moment.
        while (::read(signal_fd_, &info, sizeof info) == sizeof info) {
        }
    }
    if (signal_fd_ >= 0) ::close(signal_fd_);
    ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

std::expected<void, std::string> ForwardedSignals::ready() const {
    if (signal_fd_ < 0) {
        return std::unexpected("cannot receive signals: " + os_error_text(open_error_));
    }
    return {};
}

std::optional<int> ForwardedSignals::received() {
    signalfd_siginfo info{};
    // Picks up signals that came while no run was reading them. Later ones are drained too, but
    // the first stays the answer.
    while (signal_fd_ >= 0 && ::read(signal_fd_, &info, sizeof info) == sizeof info) {
        if (!received_) received_ = static_cast<int>(info.ssi_signo);
    }
    return received_;
}

// argv needs at least the program's name, which is also looked up in PATH and used in messages.
std::expected<ProcessEnd, std::string> ForwardedSignals::run(
    const std::vector<std::string>& argv) {
    int pipe_fds[2];
    // O_CLOEXEC closes both pipe ends in the child; the copy that dup2 makes as its standard error
    // stays open.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        return std::unexpected("cannot make a pipe: " + os_error_text(errno));
    }
    FileHandle reader(pipe_fds[0]);
    FileHandle writer(pipe_fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, writer.fd(), kStandardError);
    // The child would otherwise inherit our blocked signals, and a forwarded SIGTERM would stay
    // pending in it without effect.
    sigset_t none;
    sigemptyset(&none);
    const sigset_t defaults = forwarded_set();
    posix_spawnattr_setsigmask(&attributes, &none);
    // An ignored signal stays ignored across exec, so the forwarded ones are set back to their
    // default action.
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Without these flags the mask and defaults set above would be disregarded.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    pid_t child = -1;
    const int spawned =
        ::posix_spawnp(&child, arguments[0], &actions, &attributes, arguments.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The parent's write end must go, or the read below would never see the end of the stream.
    writer.close();
    // posix_spawnp returns the error number itself and not through errno.
    if (spawned != 0) {
        return std::unexpected("cannot start " + argv[0] + ": " + os_error_text(spawned));
    }

    LastLine last_line;
    std::array<char, 4096> buffer;
    for (bool open = true; open;) {
        // poll skips a negative descriptor, so without a signalfd only the pipe is watched.
        pollfd looks[] = {{reader.fd(), POLLIN, 0}, {signal_fd_, POLLIN, 0}};
        if (::poll(looks, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;  // cannot happen with valid descriptors; wait for the end below
        }
        if (looks[1].revents & POLLIN) {
            signalfd_siginfo info{};
            while (::read(signal_fd_, &info, sizeof info) == sizeof info) {
                // The child has not been waited for yet, so its process id cannot belong to
                // another process when the signal is sent.
                const int signal = static_cast<int>(info.ssi_signo);
                if (!received_) received_ = signal;
                ::kill(child, signal);
            }
        }
        // POLLHUP can come with data still in the pipe, so the loop keeps reading until read
        // returns 0.
        if (looks[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t got = ::read(reader.fd(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                open = false;
                continue;
            }
            const std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
            last_line.add(bytes);
            (void)write_all(kStandardError, bytes);  // the log keeps what the renderer said
        }
    }
    int status = 0;
    // The stream's end does not mean the child has exited; this waits for that and frees its
    // process entry.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected("cannot wait for " + argv[0] + ": " + os_error_text(errno));
    }
    ProcessEnd end;
    end.last_line = last_line.text();
    // A child either exits or is killed by a signal, so just one of the two fields is set.
    if (WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

}  // namespace tavelorn
