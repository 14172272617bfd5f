#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "base/files.h"
#include "tiles/plan/manifest.h"

namespace tavelorn {

// What recognises a scene file that changed: its size and SHA-256.
struct SceneFingerprint {
    std::uint64_t size = 0;
    std::string sha256;

    friend bool operator==(const SceneFingerprint&, const SceneFingerprint&) = default;
};

// Fails with "not a regular file" for a device, FIFO or directory, before reading it.
std::expected<SceneFingerprint, std::string> fingerprint_file(const std::string& path);

// Fails, naming the scene, unless the manifest's scene file still has the fingerprint it
// had when the plan was made: tiles of the old scene must never pass for the new one.
std::expected<void, std::string> check_scene_unchanged(const Manifest& manifest);

// The plan's scene as one task renders it: the bytes read once, checked against the plan
// and kept in memory, so that an edit of the file during the render cannot reach it.
struct VerifiedScene {
    FileHandle memory;  // an in-memory file holding exactly the bytes hashed
    SceneFingerprint fingerprint;
};

// Copies the manifest's scene into memory while hashing it, and fails as
// check_scene_unchanged does unless the copy has the plan's fingerprint.
std::expected<VerifiedScene, std::string> copy_planned_scene(const Manifest& manifest);

}  // namespace tavelorn
