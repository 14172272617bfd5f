/*
 * Wraps the system's file calls so that their errors come back as text and opened descriptors as a
 * FileHandle that closes them. Some functions are steps of one sequence for replacing a file:
 * create_unique_file_beside, write_all, sync_file, rename_path, then sync_directory to make the
 * rename itself durable.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

#include "base/failure.h"
#include "base/os_error.h"

namespace tavelorn {

namespace {

// Name clashes are only possible with another writer into the same directory in the
// same nanosecond; a few attempts settle that.
constexpr int kUniqueNameAttempts = 16;

std::unexpected<std::string> os_failure(int code) {
    return std::unexpected(os_error_text(code));
}

}  // namespace

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without this test a self-move would close the descriptor and leave the handle empty.
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

void FileHandle::close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second close do nothing; the system may already have given the old number to another
    // file.
    fd_ = -1;
}

int FileHandle::release() {
    // Hands the descriptor over without closing it, so the receiver becomes its only owner.
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

std::string parent_directory(const std::string& path) {
    return std::filesystem::path(path).parent_path().string();
}

std::expected<void, std::string> create_directories(const std::string& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) return os_failure(error.value());
    return {};
}

std::expected<void, std::string> create_parent_directories(const std::string& path) {
    const std::string parent = parent_directory(path);
    if (parent.empty()) return {};
    return create_directories(parent);
}

std::expected<FileHandle, std::string> open_for_writing(const std::string& path) {
    // The process's umask narrows mode 0666, and O_CLOEXEC keeps the descriptor out of programs
    // started with exec.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return os_failure(errno);
    return FileHandle(fd);
}

std::expected<FileHandle, std::string> create_new_file(const std::string& path) {
    // O_EXCL makes the call fail when the name exists, even as a symbolic link, instead of opening
    // what is there.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return os_failure(errno);
    return FileHandle(fd);
}

std::expected<NewFile, std::string> create_unique_file_beside(const std::string& target) {
    const std::filesystem::path target_path(target);
    // For "out/x.ppm" in process 42 the path starts "out/.x.ppm.tmp-42-". Staying in the target's
    // directory lets the later rename replace the target without crossing file systems.
    const std::string stem = temporary_name_start(target_path.filename().string()) +
                             std::to_string(::getpid()) + "-";
    int code = 0;
    for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        // Adding the attempt number changes the name even if the clock returns the same stamp
        // twice.
        const std::string path =
            (target_path.parent_path() / (stem + std::to_string(stamp + attempt))).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return NewFile{FileHandle(fd), path};
        code = errno;
        // Only a name clash is worth another try; other errors end the loop and are reported.
        if (code != EEXIST) break;
    }
    return std::unexpected(os_error_text(code));
}

std::string temporary_name_start(const std::string& name) { return "." + name + ".tmp-"; }

std::expected<void, std::string> sync_file(int fd) {
    if (::fsync(fd) != 0) return os_failure(errno);
    return {};
}

std::expected<void, std::string> sync_directory(const std::string& directory) {
    // open() rejects an empty path, so the working directory has to be named.
    const std::string path = directory.empty() ? "." : directory;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    const FileHandle handle(fd);
    // The error text is built before the handle's destructor closes the descriptor, so that close
    // cannot disturb errno.
    return sync_file(fd);
}

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        // Retrying a write that makes no progress could loop forever.
        if (written == 0) return std::unexpected(std::string("failed to write whole buffer"));
        // Drops what was written: if 6 of 10 bytes went out, the next round offers the remaining
        // 4.
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

std::expected<void, std::string> write_all(int fd, std::string_view text) {
    return write_all(
        fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::expected<std::string, std::string> read_whole_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    const FileHandle file(fd);
    std::string content;
    try {
        struct stat info {};
        // The size only decides how much to reserve. Reading goes on until read() returns 0, so
        // pipes and files that grow meanwhile are read to their end too.
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            content.reserve(static_cast<std::size_t>(info.st_size));
        }
        for (;;) {
            // A full buffer usually means the end of a regular file: probe with a small
            // read before growing, so an exactly sized buffer is never doubled.
            char probe[4096];
            const bool full = content.size() == content.capacity();
            const std::size_t used = content.size();
            // Stretches the string over its spare capacity so that read() can fill it in place.
            // With 40 bytes used of 100, the target has 60; if 10 arrive, the resize below cuts
            // the string back to 50.
            if (!full) content.resize(content.capacity());
            char* target = full ? probe : content.data() + used;
            const std::size_t room = full ? sizeof probe : content.size() - used;
            const ssize_t got = ::read(fd, target, room);
            // Copied at once, before later calls can change errno.
            const int code = errno;
            if (!full) content.resize(used + static_cast<std::size_t>(got > 0 ? got : 0));
            if (got < 0) {
                if (code == EINTR) continue;
                return os_failure(code);
            }
            if (got == 0) break;
            // Appending to a full string makes it grow, so the next round usually reads straight
            // into the new spare room.
            if (full) content.append(probe, static_cast<std::size_t>(got));
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string(kOutOfMemoryMessage));
    } catch (const std::length_error&) {
        // reserve() throws this when the reported size exceeds what a string can ever hold.
        return std::unexpected(std::string(kOutOfMemoryMessage));
    }
    return content;
}

std::expected<FileHandle, std::string> open_read_only(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return os_failure(errno);
    return FileHandle(fd);
}

std::size_t file_size_hint(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return 0;
    return static_cast<std::size_t>(info.st_size);
}

std::expected<std::size_t, std::string> read_some(int fd, std::span<char> buffer) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        // The buffer must not be empty: a zero-length read can also return 0, which would look
        // like the end.
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return os_failure(errno);
    }
}

std::expected<void, std::string> rename_path(const std::string& from, const std::string& to) {
    // An existing `to` is replaced in one step; a rename across file systems fails.
    if (std::rename(from.c_str(), to.c_str()) != 0) return os_failure(errno);
    return {};
}

// The result is ignored, so a file that is already gone is no error.
void remove_file_quietly(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace tavelorn
