#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/files.h"

namespace tavelorn {

// A file written under a temporary name beside its target and renamed over the target
// only once it is complete, so that readers never see a partial file. A pending file
// that is never committed is removed.
class PendingFile {
  public:
    // Creates the target's missing parent directories and the temporary file.
    static std::expected<PendingFile, std::string> create(const std::string& target);

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Failures name the target: "cannot write out/full.ppm: No space left on device ...".
    std::expected<void, std::string> write(std::span<const std::uint8_t> bytes);
    std::expected<void, std::string> write(std::string_view text);
    std::expected<void, std::string> commit();
    // Commits only when nothing is at the target yet: false, and nothing changed, when
    // something is.
    std::expected<bool, std::string> commit_if_absent();

    // Where the bytes go until commit; empty once committed.
    const std::string& temporary_path() const { return temporary_path_; }

  private:
    PendingFile(FileHandle file, std::string temporary_path, std::string target_path);

    FileHandle file_;
    std::string temporary_path_;  // empty once committed or moved from
    std::string target_path_;
};

std::expected<void, std::string> write_file_atomically(const std::string& target,
                                                       std::string_view content);

// The same, but only when nothing is at target yet; false when something is.
std::expected<bool, std::string> write_new_file_atomically(const std::string& target,
                                                           std::string_view content);

}  // namespace tavelorn
