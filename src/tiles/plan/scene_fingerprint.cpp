/*
 * Reads a scene file to its end in pieces, adding up its size and SHA-256, and compares both with
 * the values in the manifest. One reading loop serves two uses: without a copy descriptor it only
 * hashes, and with one it also fills an in-memory file. The check and the copy then share one
 * comparison and the same error texts, so both report a changed or unreadable scene alike.
 */
#include "tiles/plan/scene_fingerprint.h"

#include <span>

#include "base/files.h"
#include "base/piece_reader.h"
#include "tiles/system/sha256.h"
#include "tiles/system/tile_io.h"

namespace tavelorn {

namespace {

// Hashes the regular file at path; with copy_to open, every byte read is also written
// there, so that the copy holds exactly the bytes hashed.
std::expected<SceneFingerprint, std::string> hash_regular_file(const std::string& path,
                                                               int copy_to) {
    // The type check below looks at the open descriptor, so it holds for the very file that is
    // read, even if the path is replaced meanwhile.
    auto file = open_for_reading(path);
    if (!file) return std::unexpected(file.error().text);
    // A device or FIFO would never end, or block: only a regular file is a scene.
    if (auto size = regular_file_size(file->fd()); !size) return std::unexpected(size.error());
    PieceBuffer buffer;
    Sha256 hash;
    // Counts the bytes that went into the hash rather than trusting the size reported at opening,
    // so size and digest describe the same data even if the file grows during the read.
    std::uint64_t size = 0;
    // The callback can only answer true or false, so the reason for a failed write leaves it
    // through this string.
    std::string copy_error;
    const auto read = buffer.read_all(file->fd(), [&](std::string_view piece) {
        size += piece.size();
        hash.update(
            std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
        if (copy_to < 0) return true;
        auto copied = write_all(copy_to, piece);
        if (!copied) copy_error = "cannot copy it: " + copied.error();
        return copied.has_value();
    });
    if (!read) return std::unexpected(read.error());
    if (!copy_error.empty()) return std::unexpected(copy_error);
    return SceneFingerprint{size, hash.hex_digest()};
}

std::string changed_text(const Manifest& manifest) {
    return "the scene " + manifest.scene +
           " changed since the plan was made; plan again with --overwrite and render the "
           "tiles again";
}

std::string unreadable_text(const Manifest& manifest, const std::string& why) {
    return "cannot read the scene " + manifest.scene +
           " to check that it has not changed since the plan: " + why;
}

bool is_planned(const Manifest& manifest, const SceneFingerprint& fingerprint) {
    return fingerprint.size == manifest.scene_size &&
           fingerprint.sha256 == manifest.scene_sha256;
}

}  // namespace

std::expected<SceneFingerprint, std::string> fingerprint_file(const std::string& path) {
    return hash_regular_file(path, -1);
}

std::expected<void, std::string> check_scene_unchanged(const Manifest& manifest) {
    const auto now = fingerprint_file(manifest.scene);
    if (!now) return std::unexpected(unreadable_text(manifest, now.error()));
    if (!is_planned(manifest, *now)) return std::unexpected(changed_text(manifest));
    return {};
}

std::expected<VerifiedScene, std::string> copy_planned_scene(const Manifest& manifest) {
    auto memory = create_memory_file("tavelorn-scene");
    if (!memory) {
        return std::unexpected("cannot make an in-memory copy of the scene: " + memory.error());
    }
    // Hashing and copying share one read: a check followed by a second read would let an edit in
    // between reach the copy.
    const auto fingerprint = hash_regular_file(manifest.scene, memory->fd());
    if (!fingerprint) return std::unexpected(unreadable_text(manifest, fingerprint.error()));
    if (!is_planned(manifest, *fingerprint)) return std::unexpected(changed_text(manifest));
    return VerifiedScene{std::move(*memory), *fingerprint};
}

}  // namespace tavelorn
