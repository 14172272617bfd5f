/*
 * Reads a file through SHA-256 while counting its bytes, and compares the resulting size and
 * digest with the pair a manifest carries. check_scene_unchanged runs fingerprint_file on the
 * manifest's scene at every call, so each check reads the file afresh, and it reports a failed
 * read and a mismatch with different messages.
 */
#include "tiles/scene_fingerprint.h"

#include <memory>
#include <span>

#include "base/files.h"
#include "tiles/sha256.h"

namespace tavelorn {

namespace {

// The file streams through one buffer of this size, so hashing a scene of any size needs
// the same small memory.
constexpr std::size_t kHashPieceSize = 256 * 1024;

}  // namespace

std::expected<SceneFingerprint, std::string> fingerprint_file(const std::string& path) {
    auto file = open_read_only(path);
    if (!file) return std::unexpected(file.error());
    const auto buffer = std::make_unique_for_overwrite<char[]>(kHashPieceSize);
    Sha256 hash;
    std::uint64_t size = 0;
    for (;;) {
        const auto got = read_some(file->fd(), std::span(buffer.get(), kHashPieceSize));
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
        // The size is counted from the bytes hashed, not asked of the file system, so size and
        // digest describe the same data even if the file grows during the read.
        size += *got;
        hash.update(std::span(reinterpret_cast<const std::uint8_t*>(buffer.get()), *got));
    }
    return SceneFingerprint{size, hash.hex_digest()};
}

std::expected<void, std::string> check_scene_unchanged(const Manifest& manifest) {
    const auto now = fingerprint_file(manifest.scene);
    if (!now) {
        return std::unexpected(
            "cannot read the scene " + manifest.scene +
            " to check that it has not changed since the plan: " + now.error());
    }
    if (now->size != manifest.scene_size || now->sha256 != manifest.scene_sha256) {
        return std::unexpected("the scene " + manifest.scene +
                               " changed since the plan was made; plan again with --overwrite "
                               "and render the tiles again");
    }
    return {};
}

}  // namespace tavelorn
