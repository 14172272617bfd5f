/*
 * Checks a plan's scene against the recorded size and hash, calling itself on each frame's own
 * plan when the manifest is a frame sequence and stopping at the first failure.
 */
#include "tiles/plan/plan_scene.h"

#include "tiles/plan/scene_fingerprint.h"
#include "tiles/system/tile_io.h"

namespace tavelorn {

std::expected<void, std::string> check_plan_scene(const Manifest& manifest) {
    for (std::size_t i = 0; i < manifest.frames.size(); ++i) {
        if (auto unchanged = check_plan_scene(frame_plan(manifest, i)); !unchanged) {
            return unchanged;
        }
    }
    // A sequence was checked frame by frame above, so the manifest's own scene matters only
    // without frames.
    if (!manifest.frames.empty()) return {};
    if (auto regular = check_regular_file(manifest.scene); !regular) {
        return std::unexpected(
            "cannot read the scene " + manifest.scene +
            " to check that it has not changed since the plan: " + regular.error());
    }
    return check_scene_unchanged(manifest);
}

}  // namespace tavelorn
