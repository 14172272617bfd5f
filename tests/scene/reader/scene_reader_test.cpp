#include "scene/reader/scene_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

#include "base/piece_reader.h"
#include "oracle/scene_from_text.h"
#include "scene/scene_description.h"
#include "support/scratch_directory.h"

namespace tavelorn {
namespace {

using testing::describe;
using testing::number_text;
using testing::outline;
using testing::vec_text;

const Sphere& first_sphere(const Scene& scene) { return scene.spheres.at(0); }

const Plane& first_plane(const Scene& scene) { return scene.planes.at(0); }

// One field of a scene, as exact text.
using Field = std::string (*)(const Scene&);

std::string width(const Scene& s) { return std::to_string(s.camera.width); }
std::string height(const Scene& s) { return std::to_string(s.camera.height); }
std::string field_of_view(const Scene& s) { return number_text(s.camera.field_of_view); }
std::string radius(const Scene& s) { return number_text(first_sphere(s).radius); }
std::string sphere_color(const Scene& s) { return vec_text(first_sphere(s).material.color); }
std::string sphere_reflectivity(const Scene& s) {
    return number_text(first_sphere(s).material.reflectivity);
}
std::string sphere_specular(const Scene& s) {
    return number_text(first_sphere(s).material.specular);
}
std::string sphere_shininess(const Scene& s) {
    return number_text(first_sphere(s).material.shininess);
}
std::string plane_normal(const Scene& s) { return vec_text(first_plane(s).normal); }
std::string plane_reflectivity(const Scene& s) {
    return number_text(first_plane(s).material.reflectivity);
}
std::string light_intensity(const Scene& s) { return number_text(s.lights.at(0).intensity); }
std::string light_color(const Scene& s) { return vec_text(s.lights.at(0).color); }
std::string light_position(const Scene& s) { return vec_text(s.lights.at(0).position); }

struct CorrectionCase {
    std::string_view text;
    Field field;
    std::string_view expected;
};

const CorrectionCase kCorrectionCases[] = {
    {"camera = { width = 0 }", width, "1"},
    {"camera = { width = -3 }", width, "1"},
    {"camera = { width = 64.9 }", width, "64"},
    {"camera = { width = 1e300 }", width, "18446744073709551615"},
    {"camera = { width = 18446744073709551615 }", width, "18446744073709551615"},
    {"camera = { width = nan }", width, "1"},
    {"camera = { width = wide }", width, "320"},
    {"camera = { }", width, "320"},
    {"camera = { height = 0 }", height, "1"},
    {"camera = { height = 64.9 }", height, "64"},
    {"camera = { height = 1e300 }", height, "18446744073709551615"},
    {"camera = { }", height, "200"},
    {"camera = { fieldOfView = 0.5 }", field_of_view, "1"},
    {"camera = { fieldOfView = 200 }", field_of_view, "179"},
    {"camera = { fieldOfView = nan }", field_of_view, "nan"},
    {"camera = { fieldOfView = 60 }", field_of_view, "60"},
    {"camera = { }", field_of_view, "55"},
    {"sphere = { radius = 0 }", radius, "1e-04"},
    {"sphere = { radius = -2 }", radius, "1e-04"},
    {"sphere = { radius = nan }", radius, "1e-04"},
    {"sphere = { radius = -inf }", radius, "1e-04"},
    {"sphere = { radius = 0.25 }", radius, "0.25"},
    {"sphere = { }", radius, "1"},
    {"plane = { }", plane_normal, "(0, 0, 1)"},
    {"plane = { normal_z = 5 }", plane_normal, "(0, 0, 1)"},
    {"plane = { normal_x = 3 }", plane_normal, "(0.9486832980505138, 0, 0.31622776601683794)"},
    {"plane = { normal_z = 0 }", plane_normal, "(0, 0, 0)"},
    {"plane = { normal_x = 0.0001 normal_z = 0 }", plane_normal, "(0, 0, 0)"},
    {"plane = { normal_y = -2 normal_z = 0 }", plane_normal, "(0, -1, 0)"},
    {"sphere = { }", sphere_color,
     "(0.7843137254901961, 0.7843137254901961, 0.7843137254901961)"},
    {"sphere = { r = 510 g = -255 b = 0 }", sphere_color, "(2, -1, 0)"},
    {"point = { r = 510 }", light_color, "(2, 1, 1)"},
    {"point = { }", light_color, "(1, 1, 1)"},
    {"sphere = { reflection = 0.5 reflectivity = 0.2 }", sphere_reflectivity, "0.2"},
    {"sphere = { reflectivity = 0.2 reflection = 0.5 }", sphere_reflectivity, "0.2"},
    {"sphere = { reflectivity = high reflection = 0.5 }", sphere_reflectivity, "0.5"},
    {"sphere = { reflection = 0.5 }", sphere_reflectivity, "0.5"},
    {"sphere = { reflectivity = 2 }", sphere_reflectivity, "0.95"},
    {"sphere = { reflectivity = -1 }", sphere_reflectivity, "0"},
    {"sphere = { reflectivity = nan }", sphere_reflectivity, "nan"},
    {"sphere = { }", sphere_reflectivity, "0.32"},
    {"plane = { }", plane_reflectivity, "0.12"},
    {"plane = { reflection = 0.5 reflectivity = 0.2 }", plane_reflectivity, "0.2"},
    {"sphere = { specular = -1 }", sphere_specular, "0"},
    {"sphere = { specular = 3 }", sphere_specular, "2"},
    {"sphere = { }", sphere_specular, "0.65"},
    {"sphere = { shininess = 0 }", sphere_shininess, "1"},
    {"sphere = { shininess = 1000 }", sphere_shininess, "512"},
    {"sphere = { }", sphere_shininess, "72"},
    {"point = { intensity = -5 }", light_intensity, "0"},
    {"point = { intensity = nan }", light_intensity, "0"},
    {"point = { intensity = 600 }", light_intensity, "600"},
    {"point = { }", light_intensity, "450"},
    {"point = { }", light_position, "(4, 0, 5)"},
    {"point = { x = 1 }", light_position, "(1, 0, 5)"},
};

TEST(SceneFromTextTest, AppliesDefaultsAndCorrections) {
    for (const CorrectionCase& c : kCorrectionCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.field(scene_from_text(c.text)), c.expected);
    }
}

struct ShapeCase {
    std::string_view name;
    std::string_view text;
    std::string_view outline;
};

const ShapeCase kShapeCases[] = {
    {"empty text", "", "camera 320x200 x=0; light x=4"},
    {"only separators", "  \n\t\n ", "camera 320x200 x=0; light x=4"},
    {"no recognised block", "scene = { width = 10 } hello", "camera 320x200 x=0; light x=4"},
    {"spheres before planes", "plane = { x = 3 } sphere = { x = 1 } sphere = { x = 2 }",
     "camera 320x200 x=0; sphere x=1; sphere x=2; plane x=3; light x=4"},
    {"given lights replace the default", "point = { x = -4 }",
     "camera 320x200 x=0; light x=-4"},
    {"lights in file order", "point = { x = 1 } point = { x = 2 }",
     "camera 320x200 x=0; light x=1; light x=2"},
    {"camera keyword straight before the brace", "camera { width = 10 }",
     "camera 320x200 x=0; light x=4"},
    {"camera with a colon", "camera : { width = 10 }", "camera 10x200 x=0; light x=4"},
    {"first camera counts even when empty", "camera = { } camera = { width = 10 }",
     "camera 320x200 x=0; light x=4"},
    {"empty sphere block", "sphere = { }", "camera 320x200 x=0; sphere x=0; light x=4"},
    {"capitalised keyword", "Sphere = { x = 1 }", "camera 320x200 x=0; light x=4"},
    {"unclosed sphere keeps later planes and lights",
     "sphere = { x = 1 } sphere = { x = 2 plane = { x = 3 } point = { x = 5 } sphere = { }",
     "camera 320x200 x=0; sphere x=1; plane x=3; light x=5"},
    {"file ending in an opening", "sphere = {", "camera 320x200 x=0; light x=4"},
    {"sphere inside the camera lends its x", "camera = { width = 8 sphere = { x = 2 } x = 9 }",
     "camera 8x200 x=2; sphere x=2; light x=4"},
    {"light behind a hash", "# point = { x = 7 }\n", "camera 320x200 x=0; light x=7"},
    {"negative exponent reads as a malformed value", "sphere = { x = 1e-3 }",
     "camera 320x200 x=0; sphere x=0; light x=4"},
};

TEST(SceneFromTextTest, CollectsRecordsInOrder) {
    for (const ShapeCase& c : kShapeCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outline(scene_from_text(c.text)), c.outline);
    }
}

constexpr std::string_view kExampleScene =
    "camera = { width = 640 height = 480 fieldOfView = 60 x = -6 y = 0 z = 1 }\n"
    "sphere = { x = 0 y = 0 z = 1 radius = 1 r = 230 g = 60 b = 60 reflectivity = 0.4 }\n"
    "sphere: { x = 1.5 y = 2 z = 0.5 radius = 0.5 material = { r = 60 g = 60 b = 230 "
    "shininess = 120 } }\n"
    "plane = { z = 0 normal_z = 1 r = 180 g = 180 b = 180 specular = 0.2 }\n"
    "point = { x = -4 y = 3 z = 6 intensity = 600 }\n";

Scene expected_example_scene() {
    Scene scene;
    scene.camera = Camera{640, 480, 60.0, Vec3{-6.0, 0.0, 1.0}};
    scene.spheres.push_back(
        Sphere{Vec3{0.0, 0.0, 1.0}, 1.0,
               Material{Vec3{230.0 / 255.0, 60.0 / 255.0, 60.0 / 255.0}, 0.4, 0.65, 72.0}});
    scene.spheres.push_back(
        Sphere{Vec3{1.5, 2.0, 0.5}, 0.5,
               Material{Vec3{60.0 / 255.0, 60.0 / 255.0, 230.0 / 255.0}, 0.32, 0.65, 120.0}});
    scene.planes.push_back(
        Plane{Vec3{0.0, 0.0, 0.0}, Vec3{0.0, 0.0, 1.0},
              Material{Vec3{180.0 / 255.0, 180.0 / 255.0, 180.0 / 255.0}, 0.12, 0.2, 72.0}});
    scene.lights.push_back(PointLight{Vec3{-4.0, 3.0, 6.0}, 600.0, Vec3{1.0, 1.0, 1.0}});
    return scene;
}

class LoadSceneTest : public ::testing::Test {
  protected:
    tavelorn::testing::ScratchDirectory scratch_;
};

TEST_F(LoadSceneTest, ReadsTheExampleFile) {
    const std::string path = scratch_.write("example.cfg", std::string(kExampleScene));
    const auto scene = load_scene(path);
    ASSERT_TRUE(scene.has_value()) << scene.error();
    EXPECT_EQ(describe(*scene), describe(expected_example_scene()));
}

TEST_F(LoadSceneTest, EmptyFileGivesTheDefaultScene) {
    const auto scene = load_scene(scratch_.write("empty.cfg", ""));
    ASSERT_TRUE(scene.has_value()) << scene.error();
    EXPECT_EQ(describe(*scene),
              "camera 320x200 fov 55 at (0, 0, 0)\n"
              "light (4, 0, 5) intensity 450 color (1, 1, 1)\n");
}

TEST_F(LoadSceneTest, MissingFileGivesTheSystemText) {
    const auto scene = load_scene(scratch_.file("absent.cfg"));
    ASSERT_FALSE(scene.has_value());
    EXPECT_EQ(scene.error(), "No such file or directory (os error 2)");
}

TEST_F(LoadSceneTest, DirectoryGivesTheSystemText) {
    const auto scene = load_scene(scratch_.path().string());
    ASSERT_FALSE(scene.has_value());
    EXPECT_EQ(scene.error(), "Is a directory (os error 21)");
}

TEST_F(LoadSceneTest, ReadsNonAsciiTextUnchanged) {
    const std::string content =
        "\xEF\xBB\xBF"
        "camera\xC2\xA0=\xE2\x80\x83{ width = 10 } # caf\xC3\xA9 \xF4\x8F\xBF\xBF";
    const std::string path = scratch_.write("unicode.cfg", content);
    const auto text = read_scene_text(path);
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, content);
    const auto scene = load_scene(path);
    ASSERT_TRUE(scene.has_value()) << scene.error();
    EXPECT_EQ(scene->camera.width, 10u);
}

struct InvalidUtf8Case {
    std::string_view name;
    std::string_view bytes;
};

const InvalidUtf8Case kInvalidUtf8Cases[] = {
    {"stray continuation byte", "\x80"},
    {"overlong two-byte slash", "\xC0\xAF"},
    {"overlong two-byte form", "\xC1\xBF"},
    {"overlong three-byte form", "\xE0\x80\xAF"},
    {"overlong four-byte form", "\xF0\x80\x80\xAF"},
    {"high surrogate", "\xED\xA0\x80"},
    {"low surrogate", "\xED\xBF\xBF"},
    {"above U+10FFFF", "\xF4\x90\x80\x80"},
    {"lead byte F5", "\xF5\x80\x80\x80"},
    {"byte FF", "\xFF"},
    {"truncated sequence", "\xE2\x82"},
};

TEST_F(LoadSceneTest, InvalidUtf8AnywhereFailsTheWholeFile) {
    const std::string valid = "camera = { width = 10 }\npoint = { x = 1 }\n";
    for (const InvalidUtf8Case& c : kInvalidUtf8Cases) {
        for (const std::size_t at : {std::size_t{0}, valid.size() / 2, valid.size()}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
            std::string content = valid;
            content.insert(at, c.bytes);
            const auto scene = load_scene(scratch_.write("bad.cfg", content));
            ASSERT_FALSE(scene.has_value());
            EXPECT_EQ(scene.error(), "stream did not contain valid UTF-8");
        }
    }
}

// Text that puts piece at offset `at` of the file: spaces before it, a light after it.
std::string placed_at(std::size_t at, std::string_view piece) {
    std::string text(at, ' ');
    text += piece;
    text += " point = { x = 3 }\n";
    return text;
}

struct SeamCase {
    std::string_view name;
    std::string_view fragment;
    std::size_t cut;  // the fragment's bytes before this index end the first read piece
};

const SeamCase kSeamCases[] = {
    {"inside a number", "sphere = { x = 12.5 radius = 2 }", 17},
    {"after a number's sign", "sphere = { x = -12.5 }", 16},
    {"inside the keyword", "sphere = { x = 1 }", 3},
    {"inside a key", "sphere = { radius = 2 }", 14},
    {"after the opening brace", "sphere = { x = 4 }", 10},
    {"before the closing brace", "sphere = { x = 4 }", 17},
    {"before a nested block's brace", "camera = { sphere = { x = 2 } }", 20},
    {"inside comment-like text", "# point = { x = 7 } //", 4},
    {"inside a two-byte character", "\xC3\xA9sphere = { }", 1},
    {"inside a four-byte character", "\xF0\x9F\x98\x80sphere = { }", 2},
    {"between a word and a sign", "sphere = { x = 1-2 }", 16},
};

TEST_F(LoadSceneTest, BlocksAcrossReadPiecesReadAsInMemory) {
    for (const SeamCase& c : kSeamCases) {
        SCOPED_TRACE(c.name);
        const std::string text = placed_at(kReadPieceSize - c.cut, c.fragment);
        const auto scene = load_scene(scratch_.write("seam.cfg", text));
        ASSERT_TRUE(scene.has_value()) << scene.error();
        EXPECT_EQ(describe(*scene), describe(scene_from_text(text)));
    }
}

TEST_F(LoadSceneTest, ManyPiecesReadAsInMemory) {
    std::string text;
    for (int i = 0; text.size() < 3 * kReadPieceSize + 100; ++i) {
        text += "sphere = { x = " + std::to_string(i) + ".25 y = -" + std::to_string(i % 97) +
                " radius = 0." + std::to_string(i % 9 + 1) + " material = { r = 3 } }\n";
        if (i % 1000 == 0) text += "plane = { normal_y = 1 } point = { intensity = 9 }\n";
    }
    const auto scene = load_scene(scratch_.write("many.cfg", text));
    ASSERT_TRUE(scene.has_value()) << scene.error();
    EXPECT_EQ(describe(*scene), describe(scene_from_text(text)));
}

TEST_F(LoadSceneTest, InvalidUtf8AtThePieceEdgesFailsTheWholeFile) {
    const std::size_t edges[] = {kReadPieceSize - 1, kReadPieceSize, 2 * kReadPieceSize - 1};
    for (const std::size_t at : edges) {
        SCOPED_TRACE(at);
        std::string text = placed_at(at, "\xFF");
        text += std::string(kReadPieceSize, ' ');
        const auto scene = load_scene(scratch_.write("bad_edge.cfg", text));
        ASSERT_FALSE(scene.has_value());
        EXPECT_EQ(scene.error(), "stream did not contain valid UTF-8");
    }
    // A sequence cut off by the end of the file, just after a full piece.
    std::string truncated(kReadPieceSize, ' ');
    truncated += "\xE2\x82";
    const auto scene = load_scene(scratch_.write("truncated.cfg", truncated));
    ASSERT_FALSE(scene.has_value());
    EXPECT_EQ(scene.error(), "stream did not contain valid UTF-8");
}

TEST_F(LoadSceneTest, OneBlockFileGivesOneRecord) {
    const auto scene = load_scene(scratch_.write("one.cfg", "sphere = { x = 2 }"));
    ASSERT_TRUE(scene.has_value()) << scene.error();
    EXPECT_EQ(outline(*scene), "camera 320x200 x=0; sphere x=2; light x=4");
}

}  // namespace
}  // namespace tavelorn
