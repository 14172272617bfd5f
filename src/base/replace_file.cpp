/*
 * Builds new file content under a temporary name and then puts it at the target in one step, by
 * rename for a replacement or by link when the target must not exist yet. Creation works out the
 * real destination first, writes go to the open descriptor, and one commit call ends the sequence.
 * An empty temporary path is the shared signal that there is nothing to rename or remove, and both
 * the commits and the destructor rely on it. A separate sweep reads the writer's process id out of
 * leftover names to decide which ones are abandoned.
 */
#include "base/replace_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/os_error.h"

namespace tavelorn {

namespace {

// The kernel's own limit on links followed in one path lookup.
constexpr int kMaxLinksFollowed = 40;

// A stray temporary file of a process that is gone is left this long, in case the process
// runs on another machine that shares the directory; a day for one whose id still runs.
constexpr auto kStrayOfGoneProcessAge = std::chrono::minutes(1);
constexpr auto kStrayOfLiveProcessAge = std::chrono::hours(24);

enum class TargetKind { kMissing, kRegular, kLink, kSpecial, kDirectory, kOther };

// The path is the one reached after following links, so it can differ from the path the caller
// named.
struct Target {
    TargetKind kind = TargetKind::kMissing;
    std::string path;
};

// Uses lstat so that a link is reported as itself and resolve_target can follow it step by step.
// Only ENOENT counts as missing; another failure, such as a denied directory, is returned as an
// error.
std::expected<TargetKind, std::string> kind_of(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return TargetKind::kMissing;
        return std::unexpected(os_error_text(errno));
    }
    if (S_ISREG(info.st_mode)) return TargetKind::kRegular;
    if (S_ISLNK(info.st_mode)) return TargetKind::kLink;
    if (S_ISDIR(info.st_mode)) return TargetKind::kDirectory;
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) || S_ISFIFO(info.st_mode) ||
        S_ISSOCK(info.st_mode)) {
        return TargetKind::kSpecial;
    }
    return TargetKind::kOther;
}

std::expected<std::string, std::string> link_content(const std::string& path) {
    std::string content(PATH_MAX, '\0');
    // readlink adds no terminator and returns the byte count, so the buffer is cut to that length
    // below.
    const ssize_t length = ::readlink(path.c_str(), content.data(), content.size());
    if (length < 0) return std::unexpected(os_error_text(errno));
    content.resize(static_cast<std::size_t>(length));
    return content;
}

// Follows symbolic links to the path that is finally written: a missing name, a regular
// file, a special file or something refused.
std::expected<Target, std::string> resolve_target(const std::string& path) {
    std::string current = path;
    // Forty links may be followed, and the extra pass looks at what the fortieth points to. A
    // chain of 41 links, or a loop, runs out of passes and ends in ELOOP.
    for (int followed = 0; followed <= kMaxLinksFollowed; ++followed) {
        const auto kind = kind_of(current);
        if (!kind) return std::unexpected(kind.error());
        if (*kind != TargetKind::kLink) return Target{*kind, current};
        const auto content = link_content(current);
        if (!content) return std::unexpected(content.error());
        const std::filesystem::path next(*content);
        // A relative link counts from the directory that holds the link, not from the working
        // directory. A link whose destination does not exist resolves to kMissing, so the file is
        // later created at that destination.
        current = next.is_absolute()
                      ? next.string()
                      : (std::filesystem::path(parent_directory(current)) / next).string();
    }
    return std::unexpected(os_error_text(ELOOP));
}

// Opens a device, FIFO or socket for an ordinary write. Non-blocking only while opening,
// so a FIFO without a reader fails ("No such device or address") instead of hanging.
std::expected<FileHandle, std::string> open_in_place(const std::string& path) {
    // O_NOCTTY keeps a terminal opened here from becoming the controlling terminal of the process.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    FileHandle file(fd);
    const int flags = ::fcntl(fd, F_GETFL);
    // Back to blocking mode, since a full FIFO would otherwise fail a write with EAGAIN instead of
    // making it wait.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    return file;
}

std::optional<std::int64_t> number_of_digits(std::string_view text) {
    // Eighteen digits stay below 10^18, which fits in 64 signed bits, so the sum below cannot
    // overflow.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The process id in a temporary name "<start><pid>-<stamp>", when name is one.
std::optional<std::int64_t> writer_of(const std::string& name, const std::string& start) {
    if (!name.starts_with(start)) return std::nullopt;
    const std::string_view rest = std::string_view(name).substr(start.size());
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos || !number_of_digits(rest.substr(dash + 1))) {
        return std::nullopt;
    }
    return number_of_digits(rest.substr(0, dash));
}

// Signal 0 delivers nothing and only checks that the process exists. The range test comes first
// because kill gives zero and negative ids a meaning for groups of processes, and a larger number
// would change in the cast to pid_t.
bool process_runs(std::int64_t pid) {
    if (pid <= 0 || pid > INT32_MAX) return false;
    // EPERM: it runs, it is only someone else's.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

std::expected<PendingFile, std::string> PendingFile::create(const std::string& target) {
    if (auto created = create_parent_directories(target); !created) {
        return std::unexpected("cannot create the directory of " + target + ": " +
                               created.error());
    }
    // Links are resolved before anything is opened, because the kind of the final target decides
    // between writing in place and writing beside it.
    const auto resolved = resolve_target(target);
    if (!resolved) return std::unexpected("cannot write " + target + ": " + resolved.error());
    switch (resolved->kind) {
        case TargetKind::kMissing:
        case TargetKind::kRegular:
            break;
        case TargetKind::kSpecial: {
            auto file = open_in_place(resolved->path);
            if (!file) return std::unexpected("cannot write " + target + ": " + file.error());
            // The empty temporary path marks the file as written in place, so commit skips the
            // rename and the destructor removes nothing.
            return PendingFile(std::move(*file), std::string(), target);
        }
        case TargetKind::kDirectory:
            return std::unexpected("cannot write " + target + ": " + os_error_text(EISDIR));
        // resolve_target does not return kLink on success; the case keeps the switch complete.
        case TargetKind::kLink:
        case TargetKind::kOther:
            return std::unexpected("cannot write " + target +
                                   ": it is not a file, device, FIFO or socket");
    }
    // The temporary file goes beside the resolved path, not the named one, because a rename cannot
    // cross file systems and a link may lead to another one.
    auto file = create_unique_file_beside(resolved->path);
    if (!file) {
        return std::unexpected("cannot create a file beside " + target + ": " + file.error());
    }
    PendingFile pending(std::move(file->file), std::move(file->path), target);
    pending.replaced_path_ = resolved->path;
    return pending;
}

// Links are not followed here: a symbolic link at the target, even a dangling one, already
// occupies the name, and commit_if_absent then reports the target as present.
std::expected<PendingFile, std::string> PendingFile::create_new(const std::string& target) {
    if (auto created = create_parent_directories(target); !created) {
        return std::unexpected("cannot create the directory of " + target + ": " +
                               created.error());
    }
    auto file = create_unique_file_beside(target);
    if (!file) {
        return std::unexpected("cannot create a file beside " + target + ": " + file.error());
    }
    PendingFile pending(std::move(file->file), std::move(file->path), target);
    pending.replaced_path_ = target;
    return pending;
}

PendingFile::PendingFile(FileHandle file, std::string temporary_path, std::string target_path)
    : file_(std::move(file)),
      temporary_path_(std::move(temporary_path)),
      target_path_(std::move(target_path)) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : file_(std::move(other.file_)),
      temporary_path_(std::exchange(other.temporary_path_, std::string())),
      target_path_(std::move(other.target_path_)),
      replaced_path_(std::move(other.replaced_path_)) {}

// A path still set here means that no commit took effect, either because none was called or
// because a step before the rename failed, so the partial file is removed.
PendingFile::~PendingFile() {
    file_.close();
    if (!temporary_path_.empty()) remove_file_quietly(temporary_path_);
}

std::expected<void, std::string> PendingFile::write(std::span<const std::uint8_t> bytes) {
    if (auto written = write_all(file_.fd(), bytes); !written) {
        return std::unexpected("cannot write " + target_path_ + ": " + written.error());
    }
    return {};
}

std::expected<void, std::string> PendingFile::write(std::string_view text) {
    return write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<void, std::string> PendingFile::commit(Durability durability) {
    const auto fail = [&](const std::string& why) -> std::expected<void, std::string> {
        return std::unexpected("cannot write " + target_path_ + ": " + why);
    };
    // Written in place: a device or FIFO has nothing to flush or rename.
    const bool in_place = temporary_path_.empty();
    // The bytes are flushed before the rename, so that after a power loss the target's name cannot
    // lead to content that never reached the disk.
    if (durability == Durability::kSynced && !in_place) {
        if (auto synced = sync_file(file_.fd()); !synced) return fail(synced.error());
    }
    file_.close();
    if (in_place) return {};
    if (auto renamed = rename_path(temporary_path_, replaced_path_); !renamed) {
        return fail(renamed.error());
    }
    // The temporary name no longer exists after the rename, and clearing it keeps the destructor
    // from removing whatever might take that name later.
    temporary_path_.clear();
    if (durability == Durability::kSynced) {
        // The rename itself lives in the directory, which needs its own flush. If that fails, the
        // error is returned although the new content is already at the target.
        if (auto synced = sync_directory(parent_directory(replaced_path_)); !synced) {
            return fail(synced.error());
        }
    }
    return {};
}

std::expected<bool, std::string> PendingFile::commit_if_absent(Durability durability) {
    const auto fail = [&](const std::string& why) -> std::expected<bool, std::string> {
        return std::unexpected("cannot write " + target_path_ + ": " + why);
    };
    if (durability == Durability::kSynced) {
        if (auto synced = sync_file(file_.fd()); !synced) return fail(synced.error());
    }
    file_.close();
    // Unlike a rename, two links racing for one name cannot both succeed.
    const bool linked = ::link(temporary_path_.c_str(), replaced_path_.c_str()) == 0;
    // Saved at once because the removal below can change errno. The value means something only
    // when the link failed.
    const int code = errno;
    // The temporary name goes in either case. After a successful link the target is a second name
    // for the same file, so the content stays.
    remove_file_quietly(temporary_path_);
    temporary_path_.clear();
    // EEXIST is the expected answer that something is already there and becomes false; other codes
    // are real failures.
    if (!linked && code != EEXIST) return fail(os_error_text(code));
    if (linked && durability == Durability::kSynced) {
        if (auto synced = sync_directory(parent_directory(replaced_path_)); !synced) {
            return fail(synced.error());
        }
    }
    return linked;
}

std::expected<void, std::string> replace_file(const std::string& target,
                                              std::string_view content, Durability durability) {
    auto file = PendingFile::create(target);
    if (!file) return std::unexpected(std::move(file.error()));
    // Returning early destroys the pending file, which removes the temporary one and leaves an
    // existing regular target as it was.
    if (auto written = file->write(content); !written) return written;
    return file->commit(durability);
}

// The content is written in full before the target's name is tested, because only the link at the
// end can decide between competing writers.
std::expected<bool, std::string> create_file_if_absent(const std::string& target,
                                                       std::string_view content,
                                                       Durability durability) {
    auto file = PendingFile::create_new(target);
    if (!file) return std::unexpected(std::move(file.error()));
    if (auto written = file->write(content); !written) return std::unexpected(written.error());
    return file->commit_if_absent(durability);
}

void remove_stray_temporary_files(const std::string& target) {
    const std::filesystem::path target_path(target);
    const std::string start = temporary_name_start(target_path.filename().string());
    // A bare file name has no parent path, so its temporary files are looked for in the working
    // directory.
    const std::filesystem::path directory =
        target_path.has_parent_path() ? target_path.parent_path() : ".";
    std::error_code error;
    std::filesystem::directory_iterator entries(directory, error);
    if (error) return;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        const auto writer = writer_of(name, start);
        // Files of this process are skipped whatever their age, since another thread may still be
        // writing one.
        if (!writer || *writer == ::getpid()) continue;
        std::error_code time_error;
        const auto modified = std::filesystem::last_write_time(entry.path(), time_error);
        if (time_error || !entry.is_regular_file(time_error)) continue;
        const auto age = now - modified;
        // A file ten minutes old goes only if its writer no longer runs, and one 25 hours old goes
        // even if that id is in use. A modification time in the future gives a negative age, so
        // the file stays.
        const bool stray = age > kStrayOfLiveProcessAge ||
                           (age > kStrayOfGoneProcessAge && !process_runs(*writer));
        if (stray) remove_file_quietly(entry.path().string());
    }
}

}  // namespace tavelorn
