#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "base/files.h"

namespace tavelorn {

// Whether a committed file must survive a power loss: its bytes and the directory entry
// that names it are flushed to the disk before the commit returns.
enum class Durability { kPlain, kSynced };

// The one way every writer replaces a file. What is at the target decides how:
// - nothing, or a regular file: the bytes go to a hidden temporary file beside it that
//   is renamed over the target once complete, so readers never see a partial file;
// - a symbolic link: the link is followed (through any chain) and its final target is
//   replaced the same way, so the link stays;
// - a device, FIFO or socket: written in place by an ordinary open and write, never
//   renamed over; a FIFO nobody reads fails at once rather than blocking;
// - anything else: refused ("Is a directory" for a directory).
// A pending file that is never committed is removed.
class PendingFile {
  public:
    // Creates the target's missing parent directories and opens where the bytes go.
    static std::expected<PendingFile, std::string> create(const std::string& target);
    // Always writes to a temporary file beside the target, for commit_if_absent.
    static std::expected<PendingFile, std::string> create_new(const std::string& target);

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Failures name the target: "cannot write out/full.ppm: No space left on device ...".
    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
    std::expected<void, std::string> write(std::string_view text);
    std::expected<void, std::string> commit(Durability durability = Durability::kPlain);
    // Commits only when nothing is at the target yet: false, and nothing changed, when
    // something is. Only for a file made by create_new.
    std::expected<bool, std::string> commit_if_absent(
        Durability durability = Durability::kPlain);

    // Where the bytes go until commit; empty once committed, or when written in place.
    const std::string& temporary_path() const { return temporary_path_; }

  private:
    PendingFile(FileHandle file, std::string temporary_path, std::string target_path);

    FileHandle file_;
    std::string temporary_path_;  // empty once committed, moved from, or written in place
    std::string target_path_;     // the path the writer named, for messages
    std::string replaced_path_;   // where the rename goes, after following links
};

std::expected<void, std::string> replace_file(const std::string& target,
                                              std::string_view content,
                                              Durability durability = Durability::kPlain);

// The same, but only when nothing is at target yet; false when something is.
std::expected<bool, std::string> create_file_if_absent(
    const std::string& target, std::string_view content,
    Durability durability = Durability::kPlain);

// Removes the hidden temporary files that writers of target left beside it when they
// were killed: only names of the writers' own pattern, and only of a process that no
// longer runs here and untouched for a minute, or untouched for a day (a process of that
// id on another machine sharing the directory). Failures are ignored.
void remove_stray_temporary_files(const std::string& target);

}  // namespace tavelorn
