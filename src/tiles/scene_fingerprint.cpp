#include "tiles/scene_fingerprint.h"

#include "base/files.h"
#include "tiles/sha256.h"

namespace tavelorn {

std::expected<SceneFingerprint, std::string> fingerprint_file(const std::string& path) {
    // Scene files are small text files, read whole by the renderer too.
    const auto text = read_whole_file(path);
    if (!text) return std::unexpected(text.error());
    Sha256 hash;
    hash.update(std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size()));
    return SceneFingerprint{text->size(), hash.hex_digest()};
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
