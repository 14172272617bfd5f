#include "tiles/commands/picture_warnings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "trace/accelerated_scene.h"
#include "trace/picture/camera.h"
#include "trace/picture/reference_trace.h"

namespace tavelorn {
namespace {

// The probe grid is made from the camera alone, so adding lights or objects to a case does not
// change which pixels are probed.
std::vector<SceneWarning> warnings_for(const SceneCheck& check) {
    const AcceleratedScene scene(check.scene);
    return picture_warnings(check, probe_scene(scene, probe_grid(check.scene.camera)));
}

// The whole frame as the renderer encodes it, traced by the reference list scan.
std::vector<int> render(const Scene& scene) {
    const CameraValues values = make_camera_values(scene.camera);
    std::vector<int> bytes;
    for (std::uint64_t y = 0; y < scene.camera.height; ++y) {
        for (std::uint64_t x = 0; x < scene.camera.width; ++x) {
            const Vec3 c = trace(scene, primary_ray(scene.camera, values, x, y), 0);
            // Pixels are appended row by row, three ints each, so pixel (x, y) starts at index 3 *
            // (y * width + x). In a frame 96 wide, pixel (2, 1) starts at 3 * 98 = 294.
            bytes.insert(bytes.end(),
                         {channel_to_byte(c.x), channel_to_byte(c.y), channel_to_byte(c.z)});
        }
    }
    return bytes;
}

// The difference is signed: only channels where a is brighter than b count, and a darker a leaves
// the result at 0. With a = {10, 200} and b = {4, 210} the result is 6. Callers therefore pass the
// picture that has the light first. b must be at least as long as a, since only a's size bounds
// the loop.
int most_levels_apart(const std::vector<int>& a, const std::vector<int>& b) {
    int most = 0;
    for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, a[i] - b[i]);
    return most;
}

// What the rendered picture must show for a warning's claim to hold.
enum class Claim { kNone, kFaintFirstLight, kNoSphereShows, kMostlyWhite };

constexpr const char* kScene =
    "camera = { width = 96 height = 54 x = -6 z = 1 }\n"
    "sphere = { x = 2 z = 1 r = 200 g = 40 b = 40 }\n"
    "sphere = { x = 3 y = 2.5 z = 1 r = 40 g = 200 b = 40 }\n"
    "plane = { z = 0 r = 180 g = 180 b = 180 }\n";

TEST(PictureWarnings, NameTheCauseAndTheFixAndHoldInTheRenderedPicture) {
    struct Case {
        std::string name;
        std::string text;
        std::string message;  // the one picture warning; empty: none
        Claim claim = Claim::kNone;
    };
    const std::string s = kScene;
    const Case cases[] = {
        {"weak light", s + "point = { x = -2 y = 2 z = 6 intensity = 1 }\n",
         "this light at (-2, 2, 6) adds at most 9 grey levels (of 255) to any probed pixel: "
         "its intensity 1 is too weak for its distance (about 6.8 units from the surfaces in "
         "view); `intensity = 46` would light them",
         Claim::kFaintFirstLight},
        {"light colour on the 0-1 scale",
         s + "point = { x = -2 y = 2 z = 6 intensity = 450 r = 1 g = 1 b = 1 }\n",
         "this light at (-2, 2, 6) adds at most 2 grey levels (of 255) to any probed pixel: "
         "its colour `r = 1 g = 1 b = 1` is read on the 0 to 255 scale, where it is almost "
         "black; for full colour on that scale write `r = 255 g = 255 b = 255`",
         Claim::kFaintFirstLight},
        {"light below the floor", s + "point = { x = -2 y = 2 z = -6 intensity = 450 }\n",
         "this light at (-2, 2, -6) adds less than one grey level to every probed pixel: it "
         "is blocked by the plane of line 4, which stands between it and every surface in "
         "view; on the other side of that plane it would stand at (-2, 2, 6)",
         Claim::kFaintFirstLight},
        {"light above a ceiling",
         s + "plane = { z = 5 normal_z = -1 }\npoint = { x = -2 y = 2 z = 8 intensity = 450 "
             "}\n",
         "this light at (-2, 2, 8) adds less than one grey level to every probed pixel: it is "
         "blocked by the plane of line 5, which stands between it and every surface in view; "
         "on the other side of that plane it would stand at (-2, 2, 2)",
         Claim::kFaintFirstLight},
        {"scene in millimetres",
         "camera = { width = 96 height = 54 x = -6000 z = 1000 }\n"
         "sphere = { x = 2000 z = 1000 radius = 1000 }\nplane = { z = 0 }\n"
         "point = { x = -2000 y = 2000 z = 7000 intensity = 450 }\n",
         "this light at (-2000, 2000, 7000) adds at most 1 grey level (of 255) to any probed "
         "pixel: its intensity 450 is too weak for its distance (about 7700 units from the "
         "surfaces in view); `intensity = 60000000` would light them",
         Claim::kFaintFirstLight},
        {"spheres to the left",
         "camera = { width = 96 height = 54 z = 1 }\nsphere = { x = 5 y = 8 z = 1 }\n"
         "plane = { z = 0 }\n",
         "no sphere is in view: of 1 sphere, 1 to the left of the view; move them toward y = "
         "0 or widen `fieldOfView`",
         Claim::kNoSphereShows},
        {"camera raised over the horizon",
         "camera = { width = 96 height = 54 z = 10 }\nsphere = { x = 5 z = 1 }\n"
         "sphere = { x = 6 y = -1 z = 1 }\nplane = { z = 0 }\n",
         "no sphere is in view: of 2 spheres, 2 below the view; move them toward z = 10 (the "
         "camera's height) or the camera toward them",
         Claim::kNoSphereShows},
        {"spheres under the floor",
         "camera = { width = 96 height = 54 z = 1 }\nsphere = { x = 5 z = -3 }\n"
         "plane = { z = 0 }\n",
         "no sphere is in view: of 1 sphere, 1 hidden under the plane of line 3; move them to "
         "the camera's side of the plane of line 3",
         Claim::kNoSphereShows},
        {"white beyond the colour scale",
         "camera = { width = 96 height = 54 x = -3 }\n"
         "sphere = { radius = 2.5 r = 900 g = 900 b = 900 }\n"
         "point = { x = -2.9 z = 1 intensity = 450 }\n",
         "most of the picture (92 % of the probed pixels) is saturated white; the sphere of "
         "line 2 has a colour above 255, which the reader does not clamp",
         Claim::kMostlyWhite},
        // Clean scenes stay silent.
        {"clean", s + "point = { x = -2 y = 2 z = 6 intensity = 450 }\n", ""},
        {"closed room lit from inside",
         "camera = { width = 96 height = 54 x = -4 z = 2 }\n"
         "plane = { z = 0 } plane = { z = 4 normal_z = -1 }\n"
         "plane = { x = 6 normal_x = -1 normal_z = 0 } plane = { x = -5 normal_x = 1 normal_z "
         "= 0 }\nplane = { y = 5 normal_y = -1 normal_z = 0 } plane = { y = -5 normal_y = 1 "
         "normal_z = 0 }\nsphere = { x = 2 z = 1 }\npoint = { x = 0 z = 3.5 intensity = 30 }\n",
         ""},
        {"only some spheres in view",
         "camera = { width = 96 height = 54 z = 1 }\nsphere = { x = 5 z = 1 }\n"
         "sphere = { x = 5 y = 30 z = 1 } sphere = { x = -5 z = 1 }\nplane = { z = 0 }\n",
         ""},
        {"poster", "camera = { width = 16384 height = 16384 x = -5 }\nsphere = { }\n", ""},
        {"black mirror spheres",
         s + "sphere = { x = 2 y = -2.5 z = 1 r = 0 g = 0 b = 0 reflectivity = 0.9 }\n"
             "point = { x = -2 y = 2 z = 6 intensity = 450 }\n",
         ""},
        {"a light that only lights what is out of view",
         s + "point = { x = -2 y = 2 z = 6 intensity = 450 }\npoint = { x = 50 z = 0.5 "
             "intensity = 450 }\n",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SceneCheck check = check_scene_text(c.text);
        const std::vector<SceneWarning> warnings = warnings_for(check);
        if (c.message.empty()) {
            for (const SceneWarning& w : warnings) ADD_FAILURE() << w.message;
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].message, c.message);
        const Scene& scene = check.scene;
        const std::vector<int> picture = render(scene);
        switch (c.claim) {
            case Claim::kFaintFirstLight: {
                Scene without = scene;
                without.lights.erase(without.lights.begin());
                EXPECT_LT(most_levels_apart(picture, render(without)), 16);
                break;
            }
            case Claim::kNoSphereShows: {
                Scene without = scene;
                without.spheres.clear();
                EXPECT_EQ(picture, render(without));
                break;
            }
            case Claim::kMostlyWhite: {
                std::size_t white = 0;
                for (std::size_t i = 0; i < picture.size(); i += 3) {
                    white +=
                        picture[i] == 255 && picture[i + 1] == 255 && picture[i + 2] == 255;
                }
                EXPECT_GT(white * 3 * 2, picture.size());
                break;
            }
            case Claim::kNone:
                break;
        }
    }
}

// The example and benchmark scenes look as their authors meant.
TEST(PictureWarnings, ExampleAndBenchScenesAreClean) {
    const std::filesystem::path source = TAVELORN_SOURCE_DIR;
    for (const auto& directory : {source / "examples", source / "bench" / "scenes"}) {
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            // Only files directly in the two directories are looked at, as the iterator does not
            // descend into subdirectories.
            if (entry.path().extension() != ".cfg") continue;
            const auto check = check_scene_file(entry.path().string());
            // The result is dereferenced below, so a scene that cannot be read ends the test with
            // its path.
            ASSERT_TRUE(check) << entry.path();
            for (const SceneWarning& w : warnings_for(*check)) {
                ADD_FAILURE() << entry.path() << ": " << w.message;
            }
        }
    }
}

// The intensity a too-weak warning proposes does light the scene.
TEST(PictureWarnings, TheProposedIntensityLightsTheScene) {
    // 46 is the value quoted by the "weak light" message above, for a light at the same place in
    // the same scene. If that proposal changes, this number has to change with it.
    const std::string text =
        std::string(kScene) + "point = { x = -2 y = 2 z = 6 intensity = 46 }\n";
    const SceneCheck check = check_scene_text(text);
    EXPECT_TRUE(warnings_for(check).empty());
    Scene without = check.scene;
    without.lights.clear();
    // The light must brighten at least one channel somewhere by more than 64 levels, well clear of
    // the 16 that still pass as faint.
    EXPECT_GT(most_levels_apart(render(check.scene), render(without)), 64);
}

}  // namespace
}  // namespace tavelorn
