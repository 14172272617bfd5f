#include "tiles/plan/plan_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "base/os_error.h"
#include "tiles/plan/manifest.h"
#include "tiles/system/tile_io.h"

namespace tavelorn {

namespace {

// The directory itself is the lock, so that locking adds no file to it.
std::expected<FileHandle, std::string> open_lock_file(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected("cannot open " + directory + ": " + os_error_text(errno));
    return FileHandle(fd);
}

// false when another process holds the lock and wait is off. A file system that cannot
// lock a directory (NFS emulates flock with byte-range locks, whose exclusive kind needs a
// file open for writing) counts as locked: there the manifest's exclusive install
// (create_file_if_absent) is what keeps two plans apart.
std::expected<bool, std::string> take_lock(int fd, int operation) {
    for (;;) {
        if (::flock(fd, operation) == 0) return true;
        const int code = errno;
        if (code == EWOULDBLOCK) return false;
        if (code == EBADF || code == ENOLCK || code == EOPNOTSUPP || code == EINVAL)
            return true;
        if (code != EINTR) return std::unexpected(os_error_text(code));
    }
}

}  // namespace

std::expected<PlanLock, std::string> lock_directory_for_plan(const std::string& directory) {
    auto file = open_lock_file(directory);
    if (!file) return std::unexpected(file.error());
    const auto taken = take_lock(file->fd(), LOCK_EX | LOCK_NB);
    if (!taken) return std::unexpected("cannot lock " + directory + ": " + taken.error());
    if (!*taken) {
        return std::unexpected("another plan is being made in " + directory +
                               " at the same time; this plan wrote nothing");
    }
    return PlanLock(std::move(*file));
}

std::expected<std::optional<PlanLock>, std::string> lock_manifest_for_replan(
    const std::string& manifest_path) {
    const int fd = ::open(manifest_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        return std::unexpected("cannot open " + manifest_path + ": " + os_error_text(errno));
    }
    FileHandle file(fd);
    const auto taken = take_lock(fd, LOCK_EX);
    if (!taken) return std::unexpected("cannot lock " + manifest_path + ": " + taken.error());
    return PlanLock(std::move(file));
}

std::expected<PlanLock, std::string> lock_current_plan(const std::string& manifest_path,
                                                       const std::string& plan_id) {
    const auto replaced = [&](const std::string& now) {
        return std::unexpected(manifest_path + " now holds " + now + ", not plan " + plan_id +
                               "; this task's results were not recorded");
    };
    const int fd = ::open(manifest_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return replaced("no readable plan");
    FileHandle file(fd);
    const auto taken = take_lock(fd, LOCK_SH);
    if (!taken) return std::unexpected("cannot lock " + manifest_path + ": " + taken.error());
    // A re-plan may have replaced the manifest while this waited for its lock.
    struct stat held {};
    const auto now = file_status(manifest_path);
    if (::fstat(fd, &held) != 0 || !now ||
        !now->same_file(FileStatus{static_cast<std::uint64_t>(held.st_dev),
                                   static_cast<std::uint64_t>(held.st_ino)})) {
        const auto manifest = read_manifest_head(manifest_path);
        return replaced(manifest ? "plan " + manifest->plan_id : "no readable plan");
    }
    const auto manifest = read_manifest_head(manifest_path);
    if (!manifest || manifest->plan_id != plan_id) {
        return replaced(manifest ? "plan " + manifest->plan_id : "no readable plan");
    }
    return PlanLock(std::move(file));
}

}  // namespace tavelorn
