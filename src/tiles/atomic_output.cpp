/*
 * Writes a file under a temporary name and gives it the target's name at the end. create makes the
 * temporary file, write fills it, and one of the two commits publishes it. temporary_path_ carries
 * the ownership: while it is not empty, the destructor removes that file, so an early return on an
 * error needs no cleanup of its own.
 */
#include "tiles/atomic_output.h"

#include <utility>

#include "tiles/tile_io.h"

namespace tavelorn {

std::expected<PendingFile, std::string> PendingFile::create(const std::string& target) {
    // The directories come first because the temporary file is made in the target's own directory.
    if (auto created = create_parent_directories(target); !created) {
        return std::unexpected("cannot create the directory of " + target + ": " +
                               created.error());
    }
    // Beside the target means on the same file system, which a rename needs.
    auto file = create_unique_file_beside(target);
    if (!file) {
        return std::unexpected("cannot create a file beside " + target + ": " + file.error());
    }
    return PendingFile(std::move(file->file), std::move(file->path), target);
}

PendingFile::PendingFile(FileHandle file, std::string temporary_path, std::string target_path)
    : file_(std::move(file)),
      temporary_path_(std::move(temporary_path)),
      target_path_(std::move(target_path)) {}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : file_(std::move(other.file_)),
      temporary_path_(std::exchange(other.temporary_path_, std::string())),
      target_path_(std::move(other.target_path_)) {}

PendingFile::~PendingFile() {
    file_.close();
    // An empty path means committed or moved from, so there is nothing to remove.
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

std::expected<void, std::string> PendingFile::commit() {
    // The file is closed from here on, so no write may follow a commit, even a failed one.
    file_.close();
    if (auto renamed = rename_path(temporary_path_, target_path_); !renamed) {
        return std::unexpected("cannot write " + target_path_ + ": " + renamed.error());
    }
    // Cleared only after the rename worked; after a failure the destructor still removes the
    // temporary file.
    temporary_path_.clear();
    return {};
}

std::expected<bool, std::string> PendingFile::commit_if_absent() {
    file_.close();
    const auto linked = link_if_absent(temporary_path_, target_path_);
    if (!linked) return std::unexpected("cannot write " + target_path_ + ": " + linked.error());
    // The temporary name goes whether or not the target was free; only the returned flag tells the
    // two apart.
    remove_file_quietly(temporary_path_);
    temporary_path_.clear();
    return *linked;
}

std::expected<bool, std::string> write_new_file_atomically(const std::string& target,
                                                           std::string_view content) {
    auto file = PendingFile::create(target);
    if (!file) return std::unexpected(std::move(file.error()));
    if (auto written = file->write(content); !written) return std::unexpected(written.error());
    return file->commit_if_absent();
}

std::expected<void, std::string> write_file_atomically(const std::string& target,
                                                       std::string_view content) {
    auto file = PendingFile::create(target);
    if (!file) return std::unexpected(std::move(file.error()));
    if (auto written = file->write(content); !written) return written;
    return file->commit();
}

}  // namespace tavelorn
