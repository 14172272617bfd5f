/*
 * Runs a child program while holding back termination signals, which are read from a signalfd
 * instead of interrupting this process. ready tells whether that descriptor could be opened and
 * belongs before the first run. In run, three pipes join parent and child: one carries the child's
 * standard error, one holds the child until the parent lets it go, one brings back an errno if
 * exec fails. A poll loop then copies output, forwards signals and calls the tick until the output
 * ends, and waitpid gives the result. received_ keeps the first signal seen, whichever method read
 * it.
 */
#include "tiles/system/renderer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <utility>

#include "base/files.h"
#include "base/os_error.h"

namespace tavelorn {

namespace {

constexpr int kForwarded[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int kStandardError = 2;
// The last line kept: the renderer's summary and error lines are far shorter.
constexpr std::size_t kMaxLastLine = 4096;
// How a child that could not start the program ends, as a shell reports a missing command.
constexpr int kStartFailedStatus = 127;

sigset_t forwarded_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kForwarded) sigaddset(&set, signal);
    return set;
}

// Keeps the last complete line of a stream, or the unfinished one at its end.
class LastLine {
  public:
    // Blank lines do not replace the line kept: "a\nb\n\n" leaves "b". Bytes beyond kMaxLastLine
    // are dropped up to the next line feed, so a stream without line feeds cannot grow the buffer.
    void add(std::string_view bytes) {
        for (const char c : bytes) {
            if (c == '\n') {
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
    // The signals are blocked before the descriptor is opened, because a signalfd only receives
    // what is blocked; otherwise their default action would end the process. Threads started later
    // inherit the mask.
    const sigset_t set = forwarded_set();
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_mask_);
    signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signal_fd_ < 0) open_error_ = errno;
}

ForwardedSignals::~ForwardedSignals() {
    // Signals that arrived after the last run are dropped, not delivered to us now.
    if (signal_fd_ >= 0) {
        signalfd_siginfo info{};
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

// Empties the descriptor but keeps only the first signal, so later calls give the same answer. The
// loop ends because the descriptor is non-blocking and a read with nothing pending fails.
std::optional<int> ForwardedSignals::received() {
    signalfd_siginfo info{};
    while (signal_fd_ >= 0 && ::read(signal_fd_, &info, sizeof info) == sizeof info) {
        if (!received_) received_ = static_cast<int>(info.ssi_signo);
    }
    return received_;
}

bool ForwardedSignals::wait_without_signal(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (!received()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        pollfd look{signal_fd_, POLLIN, 0};
        // Long waits are split so that the value fits an int: 150 seconds become polls of about
        // 60000, 60000 and 30000 ms.
        const int timeout = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
        if (::poll(&look, 1, timeout) < 0 && errno != EINTR) return true;
    }
    return false;
}

namespace {

// Everything the child does between fork and exec: only calls that are safe there. A
// failure is sent as its errno through report, and the child ends.
[[noreturn]] void start_child(char* const* arguments, int error_fd, int inherited_fd,
                              int gate_fd, int report_fd, pid_t parent) {
    // Dies with its parent; a parent already gone is not waited for.
    int code = ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 ? 0 : errno;
    // Checked after prctl, as no death signal is sent for a parent that died before it was asked
    // for.
    if (::getppid() != parent) ::_exit(kStartFailedStatus);
    // Alive until the parent has read whatever this reports: it writes "go" first.
    char go = 0;
    if (::read(gate_fd, &go, 1) != 1) ::_exit(kStartFailedStatus);
    // The report pipe must not be where the inherited file goes.
    if (report_fd == kInheritedFd)
        report_fd = ::fcntl(report_fd, F_DUPFD_CLOEXEC, kInheritedFd + 1);
    if (code == 0 && report_fd < 0) code = errno;
    // Done before descriptor kInheritedFd is overwritten, since error_fd may have that very
    // number.
    if (code == 0 && ::dup2(error_fd, kStandardError) < 0) code = errno;
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
    // cleared by hand; a copy to another number starts without it.
    if (code == 0 && inherited_fd == kInheritedFd) {
        if (::fcntl(inherited_fd, F_SETFD, 0) != 0) code = errno;  // keep it across exec
    } else if (code == 0 && inherited_fd >= 0 && ::dup2(inherited_fd, kInheritedFd) < 0) {
        code = errno;
    }
    // The signal mask survives exec, so without this the program would start with the forwarded
    // signals blocked and not react to them.
    sigset_t none;
    sigemptyset(&none);
    if (code == 0) ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (code == 0) {
        ::execvp(arguments[0], arguments);
        code = errno;
    }
    if (report_fd >= 0) (void)!::write(report_fd, &code, sizeof code);
    ::_exit(kStartFailedStatus);
}

std::expected<void, std::string> make_pipe(int (&fds)[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::unexpected("cannot make a pipe: " + os_error_text(errno));
    }
    return {};
}

}  // namespace

std::expected<ProcessEnd, std::string> ForwardedSignals::run(
    const std::vector<std::string>& argv, const ProcessSetup& setup) {
    int error_fds[2];
    int gate_fds[2];
    int report_fds[2];
    if (auto made = make_pipe(error_fds); !made) return std::unexpected(made.error());
    FileHandle reader(error_fds[0]);
    FileHandle writer(error_fds[1]);
    if (auto made = make_pipe(gate_fds); !made) return std::unexpected(made.error());
    FileHandle gate_reader(gate_fds[0]);
    FileHandle gate(gate_fds[1]);
    if (auto made = make_pipe(report_fds); !made) return std::unexpected(made.error());
    FileHandle report_reader(report_fds[0]);
    FileHandle report_writer(report_fds[1]);

    // Built before the fork, because allocating in the child could deadlock if another thread held
    // the allocator's lock. The pointers refer to argv's own strings, and argv needs at least one
    // element.
    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) {
        return std::unexpected("cannot start " + argv[0] + ": " + os_error_text(errno));
    }
    if (child == 0) {
        start_child(arguments.data(), writer.fd(), setup.inherited_fd, gate_reader.fd(),
                    report_writer.fd(), parent);
    }
    // The parent's copies have to go: a pipe reports its end only once every write end is closed,
    // so the report read and the output loop below would otherwise wait forever.
    writer.close();
    gate_reader.close();
    report_writer.close();
    const auto reap = [&] {
        int ignored = 0;
        while (::waitpid(child, &ignored, 0) < 0 && errno == EINTR) {
        }
    };
    if (setup.before_start) {
        if (auto ready = setup.before_start(child); !ready) {
            gate.close();  // the child ends without running the program
            reap();
            return std::unexpected(ready.error());
        }
    }
    const char go = 1;
    (void)!::write(gate.fd(), &go, 1);
    gate.close();
    int start_error = 0;
    ssize_t got_error = 0;
    // A whole int is the errno of a failed start; zero bytes mean that the pipe closed without a
    // report, as it does when exec succeeds.
    do {
        got_error = ::read(report_reader.fd(), &start_error, sizeof start_error);
    } while (got_error < 0 && errno == EINTR);
    if (got_error == sizeof start_error) {
        reap();
        return std::unexpected("cannot start " + argv[0] + ": " + os_error_text(start_error));
    }

    LastLine last_line;
    std::array<char, 4096> buffer;
    const bool ticking = setup.tick_every.count() > 0 && setup.on_tick;
    auto next_tick = std::chrono::steady_clock::now() + setup.tick_every;
    for (bool open = true; open;) {
        int timeout_ms = -1;
        if (ticking) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= next_tick) {
                setup.on_tick();
                // Counted from now, not from the time that was due, so late ticks are not made up:
                // with 1000 ms, a tick run at 1300 puts the next at 2300.
                next_tick = now + setup.tick_every;
            }
            timeout_ms = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(next_tick - now).count());
        }
        pollfd looks[] = {{reader.fd(), POLLIN, 0}, {signal_fd_, POLLIN, 0}};
        if (::poll(looks, 2, timeout_ms) < 0) {
            if (errno == EINTR) continue;
            break;  // cannot happen with valid descriptors; wait for the end below
        }
        if (looks[1].revents & POLLIN) {
            signalfd_siginfo info{};
            while (::read(signal_fd_, &info, sizeof info) == sizeof info) {
                const int signal = static_cast<int>(info.ssi_signo);
                if (!received_) received_ = signal;
                ::kill(child, signal);
            }
        }
        // POLLHUP comes alone once the writers are gone and the data is read; the read then
        // returns 0, which ends the loop.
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
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return std::unexpected("cannot wait for " + argv[0] + ": " + os_error_text(errno));
    }
    ProcessEnd end;
    end.last_line = last_line.text();
    // One of the two is set: an exit with 3 gives exit_status 3, a death by SIGTERM gives signal
    // SIGTERM.
    if (WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
}

}  // namespace tavelorn
