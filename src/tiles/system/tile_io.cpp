/*
 * Wraps POSIX and std::filesystem calls so that callers get a value or an error instead of errno.
 * Reads of small files go from a path check through a second check on the open descriptor to
 * read_at, which copes with short reads. Status queries convert the stat structures into plain
 * fields, with times clamped to 64-bit nanoseconds. The process queries build on each other:
 * process_running first asks process_exists and then looks at the state in /proc. The functions
 * keep no state between calls.
 */
#include "tiles/system/tile_io.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <limits>
#include <system_error>
#include <vector>

#include "base/os_error.h"

namespace tavelorn {

namespace {

constexpr const char* kRendererName = "tavelorn-raytracer";

}  // namespace

std::expected<FileHandle, OpenFailure> open_for_reading(const std::string& path) {
    // Non-blocking, so that a FIFO in a file's place cannot block the open; for regular
    // files, the only ones read after regular_file_size, it changes nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // Saved at once, so that the flag and the text describe the same failure. Only ENOENT
        // counts as missing; a path barred by permissions, for instance, does not.
        const int code = errno;
        return std::unexpected(OpenFailure{code == ENOENT, os_error_text(code)});
    }
    return FileHandle(fd);
}

// Asks the descriptor rather than the path, so the answer holds for the file actually open even if
// its name has since been given to another.
std::expected<std::uint64_t, std::string> regular_file_size(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
    return static_cast<std::uint64_t>(info.st_size);
}

std::expected<std::uint64_t, std::string> read_at(
    int fd, std::uint64_t offset, std::span<const std::span<std::uint8_t>> pieces) {
    std::vector<iovec> vectors;
    vectors.reserve(pieces.size());
    for (const auto piece : pieces) {
        // Empty pieces are left out: a call with nothing but empty vectors would return 0, which
        // the loop below takes for the end of the file.
        if (!piece.empty()) vectors.push_back(iovec{piece.data(), piece.size()});
    }
    std::uint64_t total = 0;
    std::size_t first = 0;
    while (first < vectors.size()) {
        // preadv rejects more than IOV_MAX vectors in one call, so a longer list is read in
        // several rounds.
        const int count =
            static_cast<int>(std::min<std::size_t>(vectors.size() - first, IOV_MAX));
        const ssize_t got = ::preadv(fd, &vectors[first], count, static_cast<off_t>(offset));
        if (got < 0) {
            // An interrupted call has read nothing, so the same vectors and offset are used again.
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (got == 0) break;  // end of file
        offset += static_cast<std::uint64_t>(got);
        total += static_cast<std::uint64_t>(got);
        // Skip what has been filled; a partly filled piece continues where it stopped.
        auto left = static_cast<std::size_t>(got);
        while (left > 0) {
            // With pieces of 4 and 6 bytes and 7 bytes read, the first is passed over, leaving 3;
            // the second then starts 3 bytes further on with 3 still to fill. The next preadv
            // continues there, at the offset already advanced by 7.
            iovec& vector = vectors[first];
            if (left >= vector.iov_len) {
                left -= vector.iov_len;
                ++first;
            } else {
                vector.iov_base = static_cast<std::uint8_t*>(vector.iov_base) + left;
                vector.iov_len -= left;
                left = 0;
            }
        }
    }
    // A total below the combined length of the pieces means that the file ended early; that is not
    // an error here, so callers needing every byte must compare.
    return total;
}

std::expected<void, std::string> check_regular_file(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
    return {};
}

namespace {

// The whole file, or with keep_start its first max_bytes only.
std::expected<std::string, std::string> read_regular(const std::string& path,
                                                     std::uint64_t max_bytes, bool keep_start) {
    if (auto regular = check_regular_file(path); !regular) {
        return std::unexpected(regular.error());
    }
    // Non-blocking, so that a FIFO put in place after the check cannot block the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    const FileHandle file(fd);
    // The size comes from the opened file, not from the check by path, since the two may be
    // different files.
    auto size = regular_file_size(fd);
    if (!size) return std::unexpected(size.error());
    // The limit is applied before the buffer is allocated, so an oversized file costs no memory.
    // With a limit of 100, a file of 150 bytes is refused, or read up to byte 100 when keep_start
    // is set; one of exactly 100 passes either way.
    if (*size > max_bytes) {
        if (!keep_start) {
            return std::unexpected("larger than " + std::to_string(max_bytes) + " bytes");
        }
        *size = max_bytes;
    }
    // The buffer is fixed at the size seen above, so bytes appended to the file after that are not
    // read.
    std::string text(static_cast<std::size_t>(*size), '\0');
    const std::span<std::uint8_t> pieces[] = {
        {reinterpret_cast<std::uint8_t*>(text.data()), text.size()}};
    const auto got = read_at(fd, 0, pieces);
    if (!got) return std::unexpected(got.error());
    text.resize(static_cast<std::size_t>(*got));  // a file that shrank meanwhile
    return text;
}

}  // namespace

std::expected<std::string, std::string> read_regular_file(const std::string& path,
                                                          std::uint64_t max_bytes) {
    return read_regular(path, max_bytes, false);
}

std::expected<std::string, std::string> read_regular_file_start(const std::string& path,
                                                                std::uint64_t max_bytes) {
    return read_regular(path, max_bytes, true);
}

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

std::optional<std::uint64_t> terminal_columns(int fd) {
    winsize size{};
    // A width of 0 means that the terminal does not know its size, so it counts as no answer and
    // callers never get a zero width.
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
    return size.ws_col;
}

namespace {

// Nanoseconds since the epoch, held at the ends of the range for times past the year 2262
// or before 1678 rather than wrapping around.
std::int64_t nanoseconds_since_epoch(const timespec& time) {
    constexpr std::int64_t kPerSecond = 1'000'000'000;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const auto seconds = static_cast<std::int64_t>(time.tv_sec);
    // The bound is 9223372036 seconds. That value itself is clamped too, because adding a fraction
    // such as 900000000 ns to it would already overflow; the lower end is treated alike.
    if (seconds >= kMax / kPerSecond) return kMax;
    if (seconds <= kMin / kPerSecond) return kMin;
    return seconds * kPerSecond + time.tv_nsec;
}

}  // namespace

std::optional<FileStatus> file_status(const std::string& path) {
    struct stat info {};
    // stat follows symbolic links, so this describes the file a link leads to, whereas
    // file_link_status describes the link itself.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileStatus{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino),
                      nanoseconds_since_epoch(info.st_mtim), S_ISREG(info.st_mode),
                      static_cast<std::uint64_t>(info.st_size)};
}

std::expected<void, std::string> remove_file(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(os_error_text(errno));
    }
    return {};
}

std::expected<bool, std::string> link_if_absent(const std::string& from,
                                                const std::string& to) {
    // link creates the name and tests for an existing one in a single step, which leaves no gap
    // for another process between a check and the creation.
    if (::link(from.c_str(), to.c_str()) == 0) return true;
    if (errno == EEXIST) return false;
    return std::unexpected(os_error_text(errno));
}

// Names come in whatever order the file system yields them, so a caller that needs a stable order
// must sort.
std::expected<std::vector<std::string>, std::string> directory_entries(
    const std::string& path) {
    std::error_code error;
    std::vector<std::string> names;
    std::filesystem::directory_iterator entries(path, error);
    if (error) return std::unexpected(os_error_text(error.value()));
    for (const auto& entry : entries) names.push_back(entry.path().filename().string());
    return names;
}

std::expected<std::string, std::string> absolute_path(const std::string& path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(path, error);
    if (error) return std::unexpected(os_error_text(error.value()));
    absolute = absolute.lexically_normal();
    // Normalising keeps a trailing separator: "/a/b/" has an empty filename, and its parent path
    // is "/a/b". The root "/" has no relative part and is left as it is.
    if (!absolute.has_filename() && absolute.has_relative_path()) {
        absolute = absolute.parent_path();
    }
    return absolute.string();
}

namespace {

// Shared by the path and descriptor variants, so that their results can be compared field by
// field.
FileLinkStatus link_status_of(const struct stat& info) {
    return FileLinkStatus{static_cast<std::uint64_t>(info.st_dev),
                          static_cast<std::uint64_t>(info.st_ino),
                          static_cast<std::uint64_t>(info.st_size),
                          static_cast<std::uint64_t>(info.st_nlink),
                          S_ISREG(info.st_mode),
                          S_ISLNK(info.st_mode),
                          nanoseconds_since_epoch(info.st_ctim)};
}

}  // namespace

std::expected<FileLinkStatus, std::string> file_link_status(const std::string& path) {
    struct stat info {};
    // lstat does not follow a final link, which is what lets symbolic_link be true at all.
    if (::lstat(path.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
    return link_status_of(info);
}

std::expected<FileLinkStatus, std::string> open_file_status(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::unexpected(os_error_text(errno));
    return link_status_of(info);
}

std::expected<FileHandle, std::string> create_memory_file(const std::string& name) {
    const int fd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
    if (fd < 0) return std::unexpected(os_error_text(errno));
    return FileHandle(fd);
}

std::expected<void, std::string> reserve_file_space(int fd, std::uint64_t size) {
    // posix_fallocate writes blocks itself where the file system cannot reserve them.
    const int code = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (code != 0) return std::unexpected(os_error_text(code));
    return {};
}

std::expected<void, std::string> write_whole_at_start(int fd, std::string_view content) {
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t written = ::pwrite(fd, content.data() + done, content.size() - done,
                                         static_cast<off_t>(done));
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        // Without this, a call that writes nothing would make the loop repeat forever.
        if (written == 0) return std::unexpected(std::string("failed to write whole buffer"));
        done += static_cast<std::size_t>(written);
    }
    // The cut comes after the writes so that space reserved earlier stays available to them: with
    // 4096 bytes reserved and 300 written, the file ends at 300. It also removes the tail of
    // longer old content.
    if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0) {
        return std::unexpected(os_error_text(errno));
    }
    return {};
}

std::optional<std::string> host_name() {
    // The array is zeroed and its last byte is withheld from gethostname, which need not terminate
    // a name that it cuts short.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    return std::string(name);
}

bool process_exists(std::int64_t pid) {
    // kill gives zero and negative ids a meaning of their own, process groups or every process,
    // and a larger id would not survive the cast to pid_t. Signal 0 below delivers nothing and
    // only tests for the process.
    if (pid <= 0 || pid > kMaxProcessId) return false;
    // EPERM: it exists, it is only someone else's.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool process_running(std::int64_t pid) {
    if (!process_exists(pid)) return false;
    // "PID (NAME) STATE ...": the name may hold anything, so the state follows its last ')'.
    // Files of /proc tell no size: read what one read gives.
    const auto file = open_read_only("/proc/" + std::to_string(pid) + "/stat");
    if (!file) return true;  // no /proc to ask: it exists
    std::array<char, 1024> buffer;
    const auto got = read_some(file->fd(), buffer);
    if (!got) return true;
    const std::string_view stat(buffer.data(), *got);
    const auto close = stat.rfind(')');
    // In "42 (a) b) Z 1" the last ')' is at index 8, so the state is the Z at index 10 and the
    // process has ended. X marks a dead process as well. Text too short or without a ')' counts as
    // running, in line with the failures above: only a state that was read can say otherwise.
    return close == std::string_view::npos || close + 2 >= stat.size() ||
           (stat[close + 2] != 'Z' && stat[close + 2] != 'X');
}

std::string renderer_beside_this_program() {
    std::error_code error;
    // The link gives the path of the running executable whatever the working directory or the name
    // it was started by. If it cannot be read, or no regular file is found beside it, the bare
    // name is returned.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto beside = self.parent_path() / kRendererName;
        if (std::filesystem::is_regular_file(beside, error)) return beside.string();
    }
    return kRendererName;
}

}  // namespace tavelorn
