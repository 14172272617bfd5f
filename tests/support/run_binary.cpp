/*
 * Runs a program as a child process and collects its output, exit status or signal. The parent
 * makes two pipes and forks; the child wires up its descriptors, directory and environment and
 * then executes the program. Meanwhile the parent polls both pipes in one loop, so a child that
 * fills one of them is not left blocked while the other is read. The loop ends when both pipes are
 * closed or the time is up, and the child is reaped after that.
 */
#include "support/run_binary.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

namespace tavelorn::testing {

namespace {

// Makes one read per call, after poll has reported the descriptor. End of file or a real error
// clears open, which takes the pipe out of the loop; an interrupted read leaves it for the next
// pass.
void drain(int fd, std::string& into, bool& open) {
    char buffer[65536];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
        into.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        open = false;
    }
}

[[noreturn]] void exec_child(const std::string& binary, const std::vector<std::string>& args,
                             const RunSettings& settings, int out_write, int err_write) {
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    ::dup2(out_write, 1);
    switch (settings.standard_error) {
        case StandardErrorMode::kCaptured:
        case StandardErrorMode::kBrokenPipe:
            ::dup2(err_write, 2);
            break;
        case StandardErrorMode::kClosed:
            ::close(2);
            break;
        case StandardErrorMode::kDevFull: {
            const int full = ::open("/dev/full", O_WRONLY);
            ::dup2(full, 2);
            break;
        }
    }
    // A failed chdir or exec shows up as exit status 127. _exit skips the exit handlers and stdio
    // buffers the child copied from the test, which would otherwise run or be written twice.
    if (!settings.working_directory.empty() &&
        ::chdir(settings.working_directory.c_str()) != 0) {
        ::_exit(127);
    }
    ::unsetenv("TAVELORN_RAYTRACER_THREADS");
    // Applied after the removal above, so an entry for that variable wins.
    for (const auto& [name, value] : settings.environment) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
    std::vector<char*> argv;
    std::string program = settings.program_name.value_or(binary);
    argv.push_back(program.data());
    // execv takes pointers to writable characters, so the arguments are copied. The vector is
    // complete before any pointer into it is taken, and must not grow afterwards.
    std::vector<std::string> copies(args);
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Let the child see SIGPIPE with its default disposition, as a real caller would.
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
}

}  // namespace

ProcessResult run_binary(const std::string& binary, const std::vector<std::string>& args,
                         const RunSettings& settings) {
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps these descriptors out of programs started at the same time by other
    // threads. A write end held there would delay end of file here. The copies dup2 makes lack the
    // flag and survive exec.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (settings.standard_error == StandardErrorMode::kBrokenPipe) {
        ::close(err_pipe[0]);
        err_pipe[0] = -1;
    }
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) exec_child(binary, args, settings, out_pipe[1], err_pipe[1]);

    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ProcessResult result;
    bool out_open = true;
    bool err_open = err_pipe[0] >= 0;
    // After the kill the pipes normally close at once; a grandchild still holding them
    // open gets a few more seconds before the pipes are abandoned.
    constexpr std::chrono::seconds kDrainAfterKill{5};
    auto deadline = std::chrono::steady_clock::now() + settings.timeout;
    while (out_open || err_open) {
        // poll skips an entry whose descriptor is negative, so a closed pipe stays in the array
        // without being watched.
        pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                         {err_open ? err_pipe[0] : -1, POLLIN, 0}};
        // Rounding up avoids spinning with a zero wait during the last fraction of a millisecond.
        // The clamp to 0 matters because a negative timeout makes poll wait for ever.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready =
            ::poll(fds, 2, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) {
            // The first expiry kills the child and sets a new deadline; the second gives up on the
            // pipes.
            if (result.timed_out) break;
            ::kill(pid, SIGKILL);
            result.timed_out = true;
            deadline = std::chrono::steady_clock::now() + kDrainAfterKill;
            continue;
        }
        // Any event counts, including a hang-up without data, so that drain gets to read the end
        // of file.
        if (out_open && fds[0].revents) drain(out_pipe[0], result.standard_output, out_open);
        if (err_open && fds[1].revents) drain(err_pipe[0], result.standard_error, err_open);
    }
    ::close(out_pipe[0]);
    if (err_pipe[0] >= 0) ::close(err_pipe[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A killed child keeps exit_status at -1 and reports SIGKILL. If it had already exited while
    // another process held the pipes, timed_out comes with a normal exit status.
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace tavelorn::testing
