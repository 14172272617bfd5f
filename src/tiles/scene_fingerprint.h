#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "tiles/manifest.h"

namespace tavelorn {

// What recognises a scene file that changed: its size and SHA-256.
struct SceneFingerprint {
    std::uint64_t size = 0;
    std::string sha256;
};

std::expected<SceneFingerprint, std::string> fingerprint_file(const std::string& path);

// Fails, naming the scene, unless the manifest's scene file still has the fingerprint it
// had when the plan was made: tiles of the old scene must never pass for the new one.
std::expected<void, std::string> check_scene_unchanged(const Manifest& manifest);

}  // namespace tavelorn
