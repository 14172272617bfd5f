#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/files.h"

namespace tavelorn {

// A replacement for a small file whose disk room is taken when it is made, so that writing
// it later cannot fail for want of space: on a full disk the record of a failure is the
// file that still has to be written. It is a hidden temporary beside the target
// (".NAME.tmp-..."), renamed over the target as a whole file; one never committed is
// removed.
class ReservedFile {
  public:
    static std::expected<ReservedFile, std::string> reserve(const std::string& target,
                                                            std::uint64_t room);

    ReservedFile(ReservedFile&& other) noexcept;
    ReservedFile& operator=(ReservedFile&&) = delete;
    ReservedFile(const ReservedFile&) = delete;
    ReservedFile& operator=(const ReservedFile&) = delete;
    ~ReservedFile();

    // Writes content as the whole file and renames it over the target. With durable, the
    // file and then its directory are flushed to disk before this returns. Failures name
    // the target.
    std::expected<void, std::string> commit(std::string_view content, bool durable);

  private:
    ReservedFile(FileHandle file, std::string temporary_path, std::string target_path);

    FileHandle file_;
    std::string temporary_path_;  // empty once committed or moved from
    std::string target_path_;
};

}  // namespace tavelorn
