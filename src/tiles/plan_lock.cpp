/*
 * Guards a plan directory with flock, exclusively for making a plan and shared for recording a
 * task's results. Both entry points open the directory, take the lock on that descriptor and hand
 * the descriptor to a PlanLock, whose lifetime is then the lock's. A failure on the way drops the
 * descriptor, and the lock with it.
 */
#include "tiles/plan_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <filesystem>

#include "base/os_error.h"
#include "tiles/manifest.h"

namespace tavelorn {

namespace {

// The directory itself is the lock, so that locking adds no file to it.
std::expected<FileHandle, std::string> open_lock_file(const std::string& directory) {
    // O_DIRECTORY makes the open fail on anything but a directory. O_CLOEXEC keeps the descriptor
    // out of programs started meanwhile; an inherited copy would hold the lock after PlanLock is
    // gone.
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected("cannot open " + directory + ": " + os_error_text(errno));
    return FileHandle(fd);
}

// false when another process holds the lock and wait is off.
std::expected<bool, std::string> take_lock(int fd, int operation) {
    // A signal can interrupt a waiting flock with EINTR; that is no answer yet, so it asks again.
    for (;;) {
        if (::flock(fd, operation) == 0) return true;
        if (errno == EWOULDBLOCK) return false;
        if (errno != EINTR) return std::unexpected(os_error_text(errno));
    }
}

}  // namespace

std::expected<PlanLock, std::string> lock_directory_for_plan(const std::string& directory) {
    auto file = open_lock_file(directory);
    if (!file) return std::unexpected(file.error());
    // LOCK_NB turns a held lock into false instead of a wait. Shared locks of tasks block it just
    // as another plan does.
    const auto taken = take_lock(file->fd(), LOCK_EX | LOCK_NB);
    if (!taken) return std::unexpected("cannot lock " + directory + ": " + taken.error());
    if (!*taken) {
        return std::unexpected("another plan is being made in " + directory +
                               " at the same time; this plan wrote nothing");
    }
    return PlanLock(std::move(*file));
}

std::expected<PlanLock, std::string> lock_current_plan(const std::string& manifest_path,
                                                       const std::string& plan_id) {
    const std::string directory = std::filesystem::path(manifest_path).parent_path().string();
    // A bare "manifest.json" has an empty parent path, which open would reject, so it stands for
    // the working directory.
    auto file = open_lock_file(directory.empty() ? "." : directory);
    if (!file) return std::unexpected(file.error());
    // Without LOCK_NB this waits until an exclusive holder is done, so false does not come back
    // here.
    const auto taken = take_lock(file->fd(), LOCK_SH);
    if (!taken) return std::unexpected("cannot lock " + directory + ": " + taken.error());
    // Read only after the lock is held: a new plan may have been installed during the wait, and an
    // earlier read would miss it.
    const auto manifest = read_manifest_head(manifest_path);
    if (!manifest || manifest->plan_id != plan_id) {
        const std::string now = manifest ? "plan " + manifest->plan_id : "no readable plan";
        return std::unexpected(manifest_path + " now holds " + now + ", not plan " + plan_id +
                               "; this task's results were not recorded");
    }
    return PlanLock(std::move(*file));
}

}  // namespace tavelorn
