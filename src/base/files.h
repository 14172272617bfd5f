#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tavelorn {

// An open file descriptor with one owner; closing failures are not reported.
class FileHandle {
  public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { close(); }

    int fd() const { return fd_; }
    bool is_open() const { return fd_ >= 0; }
    void close();

  private:
    int release();
    int fd_ = -1;
};

// The directory part of a path ("" for "render.ppm", "out/a" for "out/a/x.ppm").
std::string parent_directory(const std::string& path);

// Creates the directory together with its missing ancestors; existing ones are fine.
std::expected<void, std::string> create_directories(const std::string& directory);

// Creates the parent directory of path, if it names one.
std::expected<void, std::string> create_parent_directories(const std::string& path);

// Opens for writing only, creating the file when missing and truncating it when present.
std::expected<FileHandle, std::string> open_for_writing(const std::string& path);

// Creates a file that must not exist yet (for temporary files).
std::expected<FileHandle, std::string> create_new_file(const std::string& path);

struct NewFile {
    FileHandle file;
    std::string path;
};

// Creates a new, hidden file with a name unique to this process and moment in the
// directory of target, for writing a replacement that is then renamed over target:
// temporary_name_start(name) + "<pid>-<stamp>".
std::expected<NewFile, std::string> create_unique_file_beside(const std::string& target);

// How the names of the temporary files beside a file called `name` begin.
std::string temporary_name_start(const std::string& name);

// Flushes the file's bytes to the disk.
std::expected<void, std::string> sync_file(int fd);

// Flushes the directory's entries (a rename or a removal in it) to the disk; "" is the
// working directory.
std::expected<void, std::string> sync_directory(const std::string& directory);

// Writes every byte, repeating after partial and interrupted writes. A write that
// transfers nothing fails with "failed to write whole buffer".
std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes);
std::expected<void, std::string> write_all(int fd, std::string_view text);

// Reads the whole file; "out of memory" when its content cannot be held.
std::expected<std::string, std::string> read_whole_file(const std::string& path);

// Opens for reading only.
std::expected<FileHandle, std::string> open_read_only(const std::string& path);

// The size of an open regular file, 0 for anything else (a pipe, a device) or when the
// system cannot tell: a hint for sizing buffers, never a limit.
std::size_t file_size_hint(int fd);

// Reads the next bytes into buffer, repeating after interruptions; 0 at the end.
std::expected<std::size_t, std::string> read_some(int fd, std::span<char> buffer);

std::expected<void, std::string> rename_path(const std::string& from, const std::string& to);
void remove_file_quietly(const std::string& path);

}  // namespace tavelorn
