#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"

namespace tavelorn {

// The operating-system calls the tiles tool needs beyond base/files.h, wrapped the same
// way: each returns its value or the OS error text, and nothing else touches errno.

struct OpenFailure {
    bool missing = false;  // the path does not exist
    std::string text;
};

std::expected<FileHandle, OpenFailure> open_for_reading(const std::string& path);

// The size of an open regular file; fails with "not a regular file" for directories,
// pipes and devices, whose size says nothing about their content.
std::expected<std::uint64_t, std::string> regular_file_size(int fd);

// Fills the pieces in order from the file's bytes at offset, without moving the file
// position, until every piece is full or the file ends. Returns the bytes read.
std::expected<std::uint64_t, std::string> read_at(
    int fd, std::uint64_t offset, std::span<const std::span<std::uint8_t>> pieces);

// Reads a whole regular file of at most max_bytes. Pipes, devices and directories are
// refused before they are opened (and again after, in case the path was swapped), so that
// a FIFO or /dev/zero in a plan's place never blocks or fills memory.
std::expected<std::string, std::string> read_regular_file(const std::string& path,
                                                          std::uint64_t max_bytes);

// The first bytes of a regular file, at most max_bytes, refusing what read_regular_file
// refuses.
std::expected<std::string, std::string> read_regular_file_start(const std::string& path,
                                                                std::uint64_t max_bytes);

// Fails with "not a regular file" or the OS error unless path names a regular file.
std::expected<void, std::string> check_regular_file(const std::string& path);

bool is_terminal(int fd);

// The terminal's width in columns, when fd is a terminal that reports one.
std::optional<std::uint64_t> terminal_columns(int fd);

// What identifies a file and when it last changed.
struct FileStatus {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t modified_ns = 0;  // since the epoch
    bool regular = false;
    std::uint64_t size = 0;

    bool same_file(const FileStatus& other) const {
        return device == other.device && inode == other.inode;
    }
};

// nullopt when the path does not exist (or cannot be looked at).
std::optional<FileStatus> file_status(const std::string& path);

// Removes the file; a file already gone is fine.
std::expected<void, std::string> remove_file(const std::string& path);

// Gives the file at from the new name to as well, unless something is already at to:
// false then. Unlike a rename, two of these racing for one name cannot both succeed.
std::expected<bool, std::string> link_if_absent(const std::string& from, const std::string& to);

// The names in a directory, without "." and "..".
std::expected<std::vector<std::string>, std::string> directory_entries(const std::string& path);

// The path made absolute against the working directory and lexically normalised,
// without a trailing separator.
std::expected<std::string, std::string> absolute_path(const std::string& path);

// What identifies a file without following a final symbolic link.
struct FileLinkStatus {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::uint64_t links = 0;
    bool regular = false;
    bool symbolic_link = false;
    // The inode's change time: a number freed by a deleted file can name a new file,
    // which then differs in this unless made within one tick of the clock.
    std::int64_t changed_ns = 0;
};

std::expected<FileLinkStatus, std::string> file_link_status(const std::string& path);

// The same for an open file.
std::expected<FileLinkStatus, std::string> open_file_status(int fd);

// An anonymous file in memory, closed on exec; a child that inherits it under another
// number reads it by the path /proc/self/fd/N.
std::expected<FileHandle, std::string> create_memory_file(const std::string& name);

// Gives the open file room for size bytes (its size becomes at least that), so that
// later writes within it cannot fail for want of space.
std::expected<void, std::string> reserve_file_space(int fd, std::uint64_t size);

// Writes every byte at offset, then cuts the file to end there.
std::expected<void, std::string> write_whole_at_start(int fd, std::string_view content);

// This machine's name, as the task wrapper records it.
std::optional<std::string> host_name();

// The largest process id there can be: pid_t is a 32-bit signed integer.
inline constexpr std::int64_t kMaxProcessId = 0x7fffffff;

// Whether a process with this id exists on this machine (a zombie counts); false for an
// id outside 1..kMaxProcessId, which names no one process.
bool process_exists(std::int64_t pid);

// Whether it exists and has not ended: a zombie, ended but not yet waited for, has.
bool process_running(std::int64_t pid);

// The renderer installed beside this program when there is one, else the bare name
// for a search of PATH.
std::string renderer_beside_this_program();

}  // namespace tavelorn
