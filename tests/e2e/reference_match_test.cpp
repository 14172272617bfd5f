// The product and the reference renderer (every ray against every object in list order)
// must write byte-identical images: on the example scenes, on random scenes and on scenes
// whose numbers are not finite, which the product renders with the list scan or tests apart.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/run_binary.h"
#include "support/scratch_directory.h"
#include "trace/random_scenes.h"

namespace tavelorn::testing {
namespace {

const std::string kReferenceBinary = TAVELORN_REFERENCE_BINARY;
const std::filesystem::path kExamplesDir = TAVELORN_EXAMPLES_DIR;
const std::string kTwoLaneBinary = TAVELORN_TWO_LANE_BINARY;

// A small repeatable generator for scene text.
class SceneDice {
  public:
    explicit SceneDice(std::uint64_t seed) : state_(seed * 0x9e37'79b9'7f4a'7c15ULL + 7) {}

    double between(double lo, double hi) {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return lo + (hi - lo) * static_cast<double>(state_ >> 11) * 0x1p-53;
    }
    std::string number(double lo, double hi) { return std::to_string(between(lo, hi)); }

  private:
    std::uint64_t state_;
};

// Spheres in a clump, some coincident or touching, a floor and a wall, a few lights, one
// of them dark; small enough for the reference to render quickly.
std::string random_scene(std::uint64_t seed) {
    SceneDice dice(seed);
    std::string text =
        "camera = { width = 48 height = 36 fieldOfView = " + dice.number(30, 90) +
        " x = -4 y = " + dice.number(-1, 1) + " z = " + dice.number(0.5, 3) + " }\n";
    const int spheres = 5 + static_cast<int>(dice.between(0, 60));
    for (int i = 0; i < spheres; ++i) {
        const std::string x = dice.number(2, 12);
        const std::string y = dice.number(-4, 4);
        const std::string z = dice.number(0, 3);
        const std::string material =
            " r = " + dice.number(0, 255) + " g = " + dice.number(0, 255) +
            " b = " + dice.number(0, 255) + " reflectivity = " + dice.number(0, 0.9) +
            " specular = " + dice.number(0, 2) + " }\n";
        text += "sphere = { x = " + x + " y = " + y + " z = " + z +
                " radius = " + dice.number(0.05, 1.5) + material;
        // Every fourth sphere has a twin at the same centre, the twin listed later.
        if (i % 4 == 0) text += "sphere = { x = " + x + " y = " + y + " z = " + z + material;
    }
    text += "plane = { z = 0 normal_z = 1 reflectivity = " + dice.number(0, 0.5) + " }\n";
    text += "plane = { x = 14 normal_x = -1 normal_y = " + dice.number(-0.3, 0.3) + " }\n";
    text += "point = { x = " + dice.number(-2, 8) + " y = " + dice.number(-5, 5) +
            " z = " + dice.number(2, 9) + " intensity = " + dice.number(50, 900) + " }\n";
    text += "point = { x = 5 y = 0 z = 6 intensity = 0 }\n";
    text += "point = { x = " + dice.number(0, 10) + " y = " + dice.number(-5, 5) +
            " z = " + dice.number(0.2, 1) + " intensity = " + dice.number(1, 100) + " }\n";
    return text;
}

class ReferenceMatchTest : public ::testing::Test {
  protected:
    // The image a binary writes for scene, or nothing when the run fails.
    std::optional<std::string> render(const std::string& binary, const std::string& scene,
                                      const std::vector<std::string>& options = {}) const {
        std::vector<std::string> args{scene, "-o", scratch.file("out.ppm")};
        args.insert(args.end(), options.begin(), options.end());
        std::filesystem::remove(scratch.file("out.ppm"));
        const ProcessResult result = run_binary(binary, args);
        EXPECT_EQ(result.exit_status, 0) << scene << ": " << result.standard_error;
        if (result.exit_status != 0 || !scratch.exists("out.ppm")) return std::nullopt;
        return scratch.read("out.ppm");
    }

    void expect_same_images(const std::string& scene,
                            const std::vector<std::string>& options = {}) const {
        const std::optional<std::string> product = render(kBinary, scene, options);
        const std::optional<std::string> reference = render(kReferenceBinary, scene, options);
        ASSERT_TRUE(product.has_value() && reference.has_value()) << scene;
        EXPECT_TRUE(*product == *reference) << scene << ": the images differ";
    }

    ScratchDirectory scratch;
};

TEST_F(ReferenceMatchTest, ExampleScenes) {
    int scenes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kExamplesDir)) {
        if (entry.path().extension() != ".cfg") continue;
        ++scenes;
        SCOPED_TRACE(entry.path().filename().string());
        expect_same_images(entry.path().string(), {"--threads", "2"});
    }
    EXPECT_GT(scenes, 0);
}

TEST_F(ReferenceMatchTest, RandomScenes) {
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        expect_same_images(scratch.write("random.cfg", random_scene(seed)));
    }
}

// Non-finite numbers route the product to the list scan for the whole scene.
TEST_F(ReferenceMatchTest, NonFiniteScenes) {
    const char* kScenes[] = {
        "camera = { width = 32 height = 24 }\n"
        "sphere = { x = 5 radius = 1 }\nsphere = { x = 4 y = 1 z = 1 radius = 0.5 }\n"
        "plane = { x = -nan normal_x = 1 }\npoint = { x = 0 z = 4 intensity = 32 }\n",
        "camera = { width = 32 height = 24 }\n"
        "sphere = { x = inf radius = 1 }\nsphere = { x = 6 radius = 2 r = nan }\n"
        "point = { x = 0 y = 3 z = 4 intensity = inf }\n",
        "camera = { width = 32 height = 24 x = 1e300 }\n"
        "sphere = { x = 5 radius = 1e200 }\nplane = { z = -1 }\n",
        // The reflected ray meets both planes at NaN distances of either sign.
        "camera = { width = 1 height = 1 }\n"
        "plane = { normal_x = -nan r = 10 }\nplane = { x = -nan }\n",
        "camera = { width = 1 height = 1 }\n"
        "plane = { normal_x = nan r = 10 }\nplane = { x = -nan }\n",
    };
    for (const char* scene : kScenes) {
        SCOPED_TRACE(scene);
        expect_same_images(scratch.write("odd.cfg", scene));
    }
}

// Mirrors among planes and spheres holding nan, -nan or inf: reflected rays start at hits
// at NaN distances and meet more NaN distances, whose signs the arithmetic of each code
// path could set differently. The product and its two-lane build must pick the
// reference's hit all the same. A mismatch prints the scene.
TEST_F(ReferenceMatchTest, ScenesWithNanObjects) {
    constexpr std::uint64_t kScenes = 400;
    constexpr int kReportedMismatches = 3;
    int mismatches = 0;
    for (std::uint64_t seed = 1; seed <= kScenes; ++seed) {
        const std::string text = scene_file_text(random_nan_scene(seed));
        const std::string scene = scratch.write("nan.cfg", text);
        const std::vector<std::string> one_thread{"--threads", "1"};
        const std::optional<std::string> reference =
            render(kReferenceBinary, scene, one_thread);
        ASSERT_TRUE(reference.has_value()) << text;
        for (const std::string& binary : {kBinary, kTwoLaneBinary}) {
            const std::optional<std::string> image = render(binary, scene, one_thread);
            ASSERT_TRUE(image.has_value()) << text;
            if (*image == *reference) continue;
            if (++mismatches <= kReportedMismatches) {
                ADD_FAILURE() << binary << " differs from the reference on seed " << seed
                              << ":\n"
                              << text;
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "renders that differ from the reference, of " << 2 * kScenes;
}

// A window of the large benchmark-like scene: many spheres, so the hierarchy is deep.
TEST_F(ReferenceMatchTest, ManySpheresWindow) {
    SceneDice dice(99);
    std::string text = "camera = { width = 160 height = 90 fieldOfView = 50 x = -6 z = 5 }\n";
    for (int i = 0; i < 2000; ++i) {
        text += "sphere = { x = " + dice.number(0, 40) + " y = " + dice.number(-20, 20) +
                " z = " + dice.number(0, 1) + " radius = " + dice.number(0.1, 0.5) +
                " reflectivity = " + dice.number(0, 0.7) + " }\n";
    }
    text += "plane = { z = 0 }\npoint = { x = 10 y = 10 z = 20 intensity = 900 }\n";
    expect_same_images(scratch.write("many.cfg", text), {"--y-start", "40", "--y-end", "60"});
}

}  // namespace
}  // namespace tavelorn::testing
