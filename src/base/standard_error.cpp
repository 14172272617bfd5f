/*
 * Writes text to descriptor 2 with bare system calls and prepares the process so that such writes
 * behave predictably. The two preparing functions change state of the whole process.
 */
#include "base/standard_error.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace tavelorn {

namespace {

constexpr int kStandardError = 2;

// Only EBADF means closed; errno is read only after fcntl has failed.
bool is_open_descriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

StandardErrorStatus write_standard_error(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(kStandardError, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno == EBADF ? StandardErrorStatus::kClosed : StandardErrorStatus::kFailed;
        }
        // Without this exit, a write that takes no bytes would repeat forever.
        if (written == 0) return StandardErrorStatus::kFailed;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return StandardErrorStatus::kWritten;
}

void occupy_closed_standard_descriptors() {
    // Ascending order matters: once the lower numbers are taken, the lowest free one is fd.
    for (int fd = 0; fd <= 2; ++fd) {
        if (is_open_descriptor(fd)) continue;
        const int placeholder = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // open() returns the lowest free number, which is fd itself.
        if (placeholder >= 0 && placeholder != fd) {
            ::dup2(placeholder, fd);
            ::close(placeholder);
        }
    }
}

void ignore_broken_pipe_signal() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace tavelorn
