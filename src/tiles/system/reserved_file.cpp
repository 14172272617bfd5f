/*
 * Claims disk space for a target before its content is written, and later puts the content in
 * place by renaming. reserve makes a temporary file beside the target and takes the room; commit,
 * which can succeed only once because it closes the file, writes and renames. While
 * temporary_path_ is not empty, the destructor removes that file.
 */
#include "tiles/system/reserved_file.h"

#include <utility>

#include "tiles/system/tile_io.h"

namespace tavelorn {

std::expected<ReservedFile, std::string> ReservedFile::reserve(const std::string& target,
                                                               std::uint64_t room) {
    auto file = create_unique_file_beside(target);
    if (!file) {
        return std::unexpected("cannot create a file beside " + target + ": " + file.error());
    }
    // Wrapped before the space is reserved, so that a failure there removes the file on return.
    ReservedFile reserved(std::move(file->file), std::move(file->path), target);
    if (auto taken = reserve_file_space(reserved.file_.fd(), room); !taken) {
        return std::unexpected("cannot reserve room for " + target + ": " + taken.error());
    }
    return reserved;
}

ReservedFile::ReservedFile(FileHandle file, std::string temporary_path, std::string target_path)
    : file_(std::move(file)),
      temporary_path_(std::move(temporary_path)),
      target_path_(std::move(target_path)) {}

// The source's temporary path is emptied, or its destructor would remove the file the new object
// owns.
ReservedFile::ReservedFile(ReservedFile&& other) noexcept
    : file_(std::move(other.file_)),
      temporary_path_(std::exchange(other.temporary_path_, std::string())),
      target_path_(std::move(other.target_path_)) {}

ReservedFile::~ReservedFile() {
    file_.close();
    if (!temporary_path_.empty()) remove_file_quietly(temporary_path_);
}

std::expected<void, std::string> ReservedFile::commit(std::string_view content, bool durable) {
    const auto failed = [&](const std::string& why) {
        return std::unexpected("cannot write " + target_path_ + ": " + why);
    };
    if (auto written = write_whole_at_start(file_.fd(), content); !written) {
        return failed(written.error());
    }
    // Synced before the rename so that after a crash the target name does not lead to partial
    // content; the directory sync below makes the rename itself last.
    if (durable) {
        if (auto synced = sync_file(file_.fd()); !synced) return failed(synced.error());
    }
    file_.close();
    if (auto renamed = rename_path(temporary_path_, target_path_); !renamed) {
        return failed(renamed.error());
    }
    temporary_path_.clear();
    if (durable) {
        if (auto synced = sync_directory(parent_directory(target_path_)); !synced) {
            return failed(synced.error());
        }
    }
    return {};
}

}  // namespace tavelorn
