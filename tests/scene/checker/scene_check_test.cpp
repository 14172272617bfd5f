#include "scene/checker/scene_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "oracle/scene_from_text.h"
#include "scene/reader/scene_builders.h"
#include "scene/scene_description.h"
#include "support/scratch_directory.h"

namespace tavelorn {
namespace {

using ::testing::HasSubstr;

// The machine's memory plays no part in these tests but the one about it.
SceneCheck check_text(std::string_view text) { return check_scene_text(text, CheckLimits{}); }

std::string all_warnings(const SceneCheck& check) {
    std::string text;
    for (const SceneWarning& w : check.warnings) {
        text +=
            std::to_string(w.line) + ":" + std::to_string(w.column) + " " + w.message + "\n";
    }
    return text;
}

// Each text holds one mistake; the checker names it at the place it starts.
struct MistakeCase {
    std::string_view text;
    std::size_t line;
    std::size_t column;
    std::string_view says;
};

const MistakeCase kMistakeCases[] = {
    {"sphere = { radious = 2 x = 5 }", 1, 12,
     "unknown key `radious` in a sphere block is ignored; "
     "did you mean `radius`?"},
    {"sphere = { Radius = 2 x = 5 }", 1, 12, "did you mean `radius`?"},
    {"sphere = { radius: 3 x = 5 }", 1, 12,
     "`radius:` is not read: inside a block a value follows `=`, as in `radius = 3`"},
    {"sphere = {\n  radius = 5e-1 x = 5\n}", 2, 12,
     "`radius = 5e-1` is not a number: an exponent cannot carry a sign (the word ends at "
     "`5e`), "
     "so the sphere's radius keeps its default 1; write 0.5 instead"},
    {"sphere = { y = 1e-3 x = 5 }", 1, 16, "write 0.001 instead"},
    {"Sphere = { radius = 2 }", 1, 1, "keywords are lower case (`sphere`)"},
    {"spere = { radius = 2 }", 1, 1,
     "unknown block `spere` is ignored; did you mean `sphere`?"},
    {"sphere { radius = 2 }", 1, 1, "`sphere {` is not a block: write `sphere = {`"},
    {"camera = { width = 640\nsphere = { x = 5 }", 1, 1,
     "unclosed camera block: no `}` closes the `{` opened here, so the reader ignores this "
     "block; the camera keeps its defaults (320 x 200 pixels)"},
    {"sphere = { x = 1\nsphere = { x = 2 }", 1, 1, "and the 1 later sphere block after it"},
    {"{ \"camera\": { } }", 1, 1, "the file looks like JSON"},
    {"# sphere = { x = 1 }", 1, 3, "this sphere block is read although `#` comes before it"},
    {"  // plane = { }", 1, 6, "although `//` comes before it"},
    {"camera = { }\ncamera = { width = 5 }", 2, 1,
     "a second camera block is ignored: only the first (line 1) counts"},
    {"point = { x = 1 }\npoint = { x = 1 }", 2, 1, "this light repeats the light of line 1"},
    {"sphere = { radius = 2 radius = 3 x = 5 }", 1, 23,
     "the first `radius` in the block (line 1)"},
    {"sphere = { reflection = 0.5\n reflectivity = 0.2 x = 5 }", 1, 12,
     "`reflection` is ignored: `reflectivity` (line 2) wins"},
    {"radius = 2", 1, 1, "`radius = 2` stands outside any block and is ignored"},
    {"plane = { normal_z = 0 }\nsphere = { x = 5 }", 1, 1,
     "has no length, so the plane is never hit"},
    {"sphere = { x = 1-2 }", 1, 16, "a sign ends a word, so `x = 1-2` is read as 1"},
    {"sphere = { x = 5 radius = }", 1, 18, "`radius =` has no value"},
    {"sphere = { x = 5 material = { Sphere = { } } }", 1, 31,
     "`Sphere` is not a block keyword"},
    {"sphere = { sphere = { x = 1 } }", 1, 12, "a sphere block inside a sphere block"},
    {"camera = { sphere = { x = 4 } z = 9 }", 1, 23,
     "the camera's `x` is taken from the sphere block"},
    // Columns count characters, not bytes.
    {"\xC3\xA9 sphere = { radious = 1 x = 5 }", 1, 14, "unknown key `radious`"},
    // What people really write by mistake.
    {"/* sphere = { x = 5 } */", 1, 4, "block is read although it stands inside `/* */`"},
    {"/* a note\n sphere = { x = 5 }\n*/", 2, 2, "inside `/* */` (opened on line 1)"},
    {"sphere = { x = 5 radius = 1,5 }", 1, 27,
     "`radius = 1,5` has a decimal comma: the reader reads 1 and ignores `,5`; write `1.5`"},
    {"camera = { width 160 }", 1, 12,
     "`width 160` is not read: a value follows `=`; write `width = 160` (the camera's width is "
     "320)"},
    {"sphere = { x = 5 radius 2 }", 1, 18, "write `radius = 2` (the sphere's radius is 1)"},
    {"sphere = { x = 5 y = \xE2\x88\x92"
     "1.5 }",
     1, 22, "the `1.5` after this dash (U+2212) is read as 1.5"},
    {"sphere = {\xC2\xA0x = 5 }", 1, 11, "a non-breaking space (U+00A0)"},
    {"sphere = { x = 5 \xE2\x80\x9C }", 1, 18, "a typographic quote (U+201C)"},
    {"sphere = { x = 5 r = 0.8 g = 0.2 b = 0.2 }", 1, 18,
     "colours go from 0 to 255, so the sphere's `r = 0.8 g = 0.2 b = 0.2` is almost black; for "
     "those fractions of full colour write `r = 204 g = 51 b = 51`"},
    {"point = { b = 1 g = 0.5 r = 1 }", 1, 11, "write `r = 255 g = 128 b = 255`"},
    {"sphere = { x = 5 r = 255 0 0 }", 1, 26,
     "the numbers `0 0` after `r = 255` have no key and are ignored; write `r = 255 g = 0 b = "
     "0`"},
    {"sphere = { x = 5 material = { 255 0 0 } }", 1, 31, "write `r = 255 g = 0 b = 0`"},
    {"sphere = { x = 5 colour = { 255 0 0 } }", 1, 29,
     "`colour = { 255 0 0 }` gives numbers without keys, which are ignored; write `r = 255 g = "
     "0 b = 0`"},
    {"sphere = { 9 x = 5 }", 1, 12, "the numbers `9` have no key and are ignored"},
    {"plane = { x = 10 normal_x = -1 }", 1, 18,
     "the plane gives `normal_x = -1` but no `normal_z`, which keeps its default 1: the normal "
     "is (-1, 0, 1) before scaling"},
    {"camera = { fieldOfView = nan }\nsphere = { x = 5 }", 1, 26,
     "`fieldOfView = nan` is not a finite number: the reader uses nan"},
    {"sphere = { x = 5 radius = inf }", 1, 27, "`radius = inf` is not a finite number"},
    {"point = { intensity = infinity }", 1, 23, "the reader uses inf"},
    {"", 1, 1, "the file is empty"},
    {" \n\t\n", 1, 1, "the file is empty"},
    {"my scene\n", 1, 1, "the file holds no scene"},
    {"sphere = { radius = 2 }", 1, 1,
     "the camera at (0, 0, 0) is inside this sphere: spheres are lit only from outside"},
    {"sphere = { x = 5 radius = 2 }\npoint = { x = 5 z = 1 }", 2, 1,
     "this light at (5, 0, 1) is inside the sphere of line 1"},
    {"sphere = { x = 4 y = 0 z = 5 }", 1, 1,
     "the default light at (4, 0, 5) is inside the sphere of line 1"},
    {"sphere = { x = -5 }", 1, 1,
     "nothing is in front of the camera: it looks along +x from x = 0"},
    {"camera = { x = 20 }\nsphere = { x = 5 }\nplane = { x = 3 normal_x = 1 normal_z = 0 }", 1,
     1, "nothing is in front of the camera"},
    // A floor in front does not hide that every sphere is behind.
    {"camera = { x = 6 z = 1 }\nsphere = { x = 2 z = 1 }\nplane = { z = 0 }", 1, 1,
     "no sphere is in front of the camera: it looks along +x from x = 6 and every sphere "
     "lies behind it, so the picture shows only planes and sky; the camera cannot be "
     "turned, so move the spheres to larger x"},
    // Hints: what the user probably meant, with the user's own value.
    {"light = { x = 1 }\nsphere = { x = 5 }", 1, 1,
     "unknown block `light` is ignored; did you mean `point`?"},
    {"lights = { }\nsphere = { x = 5 }", 1, 1, "did you mean `point`?"},
    {"lamp = { }\nsphere = { x = 5 }", 1, 1, "did you mean `point`?"},
    {"point_light = { }\nsphere = { x = 5 }", 1, 1, "did you mean `point`?"},
    {"camera = { fov = 70 }", 1, 12,
     "unknown key `fov` in a camera block is ignored; did you mean `fieldOfView = 70`?"},
    {"camera = { field_of_view = 40 }", 1, 12, "did you mean `fieldOfView = 40`?"},
    {"sphere = { x = 5 color = 255 }", 1, 18,
     "a colour is written as three keys, `r`, `g` and `b`, each from 0 to 255"},
    {"sphere = { x = 5 colour = red }", 1, 18, "`r`, `g` and `b`, each from 0 to 255"},
    {"sphere = { x = 5 position = 3 }", 1, 18,
     "a position is written as three keys, `x`, `y` and `z`"},
    {"camera = { lookAt = 5 }", 1, 12, "the camera cannot be aimed: it always looks along +x"},
    {"camera:\n  width: 640\nsphere:\n  radius: 2\n", 1, 1, "the file looks like YAML"},
    // Whole numbers on the 0 to 1 scale, per block or over the whole scene.
    {"sphere = { x = 5 r = 1 g = 0 b = 0 }", 1, 18,
     "colours go from 0 to 255, so the sphere's `r = 1 g = 0 b = 0` is almost black; if 1 "
     "means full colour, write `r = 255 g = 0 b = 0`"},
    {"sphere = { x = 7 r = 1 g = 0 b = 1 }\nsphere = { x = 5 r = 0 g = 0 b = 0 }", 1, 18,
     "write `r = 255 g = 0 b = 255`"},
    {"sphere = { x = 5 g = 1 }\nplane = { r = 0 b = 1 }", 1, 18,
     "every colour in the scene is 0 or 1: colours go from 0 to 255, so those set to 1 are "
     "almost black; if 1 means full colour, write 255"},
    // Text the reader passes over.
    {"sphere = { x = 5 r = 90% g = 0 b = 0 }", 1, 22,
     "the `%` after `90` is dropped: the reader reads 90 as it stands; as a share of full "
     "colour on the 0 to 255 scale write `230`"},
    {"sphere = { x = 5 r = 255 g = 50 % b = 0 }", 1, 30, "the `%` after `50` is dropped"},
    {"sphere = { x = 5 }\n<<<<<<< HEAD\nsphere = { x = 6 }\n", 2, 1,
     "this line is a git conflict marker: the reader skips `<<<<<<<`, `=======` and `>>>>>>>` "
     "as free text and reads the blocks of both sides"},
    {"sphere = { x = 5 }\n=======\r\nsphere = { x = 6 }", 2, 1, "git conflict marker"},
    {"sphere = { x = 5 r = 0.5 }", 1, 18,
     "`r = 0.5` sets the sphere's red channel, not its radius: this sphere sets no `radius`, "
     "so it keeps radius 1; for the radius write `radius = 0.5`"},
    {"camera = { width = 19200 height = 10800 }\nsphere = { x = 5 }", 1, 12,
     "the image is 19200 x 10800 pixels (207 megapixels, an image file of 622 MB): did you "
     "mean 1920 x 1080?"},
    {"camera = { width = 10800 height = 19200 }\nsphere = { x = 5 }", 1, 12,
     "did you mean 1080 x 1920?"},
    // Files in other formats, named as such.
    {"[camera]\nwidth = 640\n", 1, 1,
     "the file looks like INI (`[camera]` sections of `key = value` lines), which the reader "
     "does not understand: write blocks such as `camera = { width = 640 }`"},
    {"[1, 2]", 1, 1, "the file looks like JSON"},
    {"<scene>\n</scene>\n", 1, 1,
     "the file looks like XML, which the reader does not understand"},
    {"light_source { <2, 4, -3> }\nsphere = { x = 5 }", 1, 1,
     "the file looks like a POV-style scene, which the reader does not understand, and "
     "`light_source { ... }` is not a light here: the reader ignores it (and without a "
     "`point` block it adds its default light at (4, 0, 5))"},
    // A thousands separator in a size, and one round for a key that is both.
    {"camera = { width = 1,920 }", 1, 20,
     "`width = 1,920` has a thousands separator: the reader reads 1 and ignores `,920`; write "
     "`1920`"},
    {"camera = { fov: 40 }", 1, 12,
     "`fov:` is not read: inside a block a value follows `=`, and `fov` is no key of the "
     "camera; did you mean `fieldOfView = 40`?"},
    {"sphere = { x = 5 radious: 2 }", 1, 18, "did you mean `radius = 2`?"},
    // Named groups: the reader takes their keys as the block's own.
    {"plane = { normal = { x = -1 y = 0 z = 0 } }", 1, 11,
     "`normal = { ... }` is not read as a normal: the reader has no nested groups and takes "
     "the `x`, `y` and `z` inside as the plane's own, which moves it; write `normal_x = ... "
     "normal_y = ... normal_z = ...` in the plane block itself"},
    {"camera = { lookAt = { x = 5 } }\nsphere = { x = 9 }", 1, 12,
     "`lookAt = { ... }` does not aim the camera"},
    {"sphere = { centre = { x = 5 } }", 1, 12, "write them in the sphere block itself"},
    {"sphere = { x = 5 stuff = { a = { radius = 2 } } }", 1, 18,
     "`stuff = { ... }` is not a group the reader knows: it has no nested groups and takes "
     "every key inside as the sphere's own"},
    {"sphere = { x = 5 p = { radius = 2 } q = { y = 3 } }", 1, 18,
     "the same in 2 places, on line 1"},
    // A value of any length is quoted by its start.
    {"sphere = { x = 5 radius = 1234567890123456789012345678901234567890123x }", 1, 27,
     "`radius = 123456789012345678901234... (44 bytes)` is not a number"},
    // One warning for a mistake repeated, with its count and lines.
    {"sphere = { x = 5 radius: 2 }\nsphere = { x = 6 radius: 2 }\nsphere = { x = 7 radius: 4 }",
     1, 18, "as in `radius = 2`; the same in 3 places, on lines 1, 2 and 3"},
    {"sphere = { x = 5 y = 1 y = 1 y = 1 }", 1, 24,
     "is the one read; the same in 2 places, on line 1"},
};

TEST(SceneCheck, NamesEachMistakeWhereItStands) {
    for (const MistakeCase& c : kMistakeCases) {
        const SceneCheck check = check_text(c.text);
        ASSERT_EQ(check.warnings.size(), 1u) << c.text << "\n" << all_warnings(check);
        EXPECT_EQ(check.warnings[0].line, c.line) << c.text;
        EXPECT_EQ(check.warnings[0].column, c.column) << c.text;
        EXPECT_THAT(check.warnings[0].message, HasSubstr(c.says)) << c.text;
    }
}

TEST(SceneCheck, ImageTooBigForMemorySaysHowManyBytes) {
    struct Case {
        std::string_view text;
        std::uint64_t memory;
        std::string_view says;  // empty: no warning
    };
    const Case cases[] = {
        {"camera = { width = 100000 height = 100000 }", 16'000'000'000,
         "1:12 the image is 100000 x 100000 pixels: its frame needs 30000000000 bytes (3 per "
         "pixel), more than this machine's memory (16000000000 bytes), so the render would "
         "fail with \"out of memory\""},
        {"camera = { width = 1000 height = 1000 }", 3'000'000, ""},
        {"camera = { width = 1000 height = 1001 }", 3'000'000, "needs 3003000 bytes"},
        {"camera = { height = 1e300 }", 1'000'000,
         "needs more than 18446744073709551615 bytes"},
    };
    for (const Case& c : cases) {
        const SceneCheck check = check_scene_text(c.text, CheckLimits{c.memory});
        if (c.says.empty()) {
            EXPECT_EQ(all_warnings(check), "") << c.text;
        } else {
            EXPECT_THAT(all_warnings(check), HasSubstr(c.says)) << c.text;
        }
    }
}

// Each mistake is found alike in a text fed in small pieces: the line-start markers, the
// `%`, the first `[` of an INI file and a named group may all span pieces.
TEST(SceneCheck, EachMistakeIsFoundAlikeInPieces) {
    for (const MistakeCase& c : kMistakeCases) {
        const std::string whole = all_warnings(check_text(c.text));
        for (std::size_t step = 1; step <= 3; ++step) {
            SceneCheckStream stream(CheckLimits{});
            for (std::size_t at = 0; at < c.text.size(); at += step) {
                stream.feed(std::string_view(c.text).substr(at, step));
            }
            EXPECT_EQ(all_warnings(stream.finish()), whole) << c.text << "\npieces of " << step;
        }
    }
}

// The check of a text fed in pieces, split anywhere (inside words, marks, characters and
// comment openers), is the check of the whole text.
TEST(SceneCheck, PiecesCheckAsTheWholeText) {
    const std::string text =
        "/* off */ camera = { width 160 fov = 60 }\n# sphere = { x = 1 }\n"
        "sphere = { x = 5 y = \xE2\x88\x92"
        "1.5 radius = 1,5 r = 0.8 g = 0.2 b = 0.2 }\n"
        "sphere = { x = 6 r = 255 0 0 radius = 5e-1 z = 1-2 }\nplane = { normal_x = -1 }\n"
        "light = { }\npoint = { x = -3 }\npoint = { x = -3 }\nsphere = { x = 7";
    const SceneCheck whole = check_text(text);
    for (std::size_t step = 1; step <= 7; ++step) {
        SceneCheckStream stream(CheckLimits{});
        for (std::size_t at = 0; at < text.size(); at += step) {
            stream.feed(std::string_view(text).substr(at, step));
        }
        const SceneCheck pieces = stream.finish();
        EXPECT_EQ(all_warnings(pieces), all_warnings(whole)) << "pieces of " << step;
        EXPECT_EQ(testing::describe(pieces.scene), testing::describe(scene_from_text(text)));
    }
    // The text holds the mistakes whose finding spans pieces.
    for (const std::string_view says :
         {"`width 160` is not read", "after this dash (U+2212)", "decimal comma",
          "`radius = 5e-1` is not a number", "`z = 1-2` is read as 1", "unclosed sphere block",
          "`#` comes before it", "this light repeats"}) {
        EXPECT_THAT(all_warnings(whole), HasSubstr(says));
    }
}

TEST(SceneCheck, SeveralMistakesComeInTextOrder) {
    const SceneCheck check = check_text(
        "point = { intensity = -1 }\nsphere = { radious = 2 x = 5 }\ncamera = { width = 0 }\n");
    ASSERT_EQ(check.warnings.size(), 3u) << all_warnings(check);
    EXPECT_EQ(check.warnings[0].line, 1u);
    EXPECT_EQ(check.warnings[1].line, 2u);
    EXPECT_EQ(check.warnings[2].line, 3u);
}

const char* const kCleanTexts[] = {
    "camera = { width = 640 height = 480 fieldOfView = 60 x = -6 y = 0 z = 1 }",
    "sphere: { x = 1.5 radius = 0.5 material = { r = 60 g = 60 b = 230 shininess = 120 } }",
    "plane = { z = 0 normal_z = 1 r = 180 specular = 0.2 reflection = 0.5 }",
    "point = { x = -4 y = 3 z = 6 intensity = 600 r = 510 }",
    "sphere = { x = 5 radius = 0.0001 reflectivity = 0.95 specular = 2 shininess = 512 }",
    "camera = { width = 1 height = 18446744073709549568 fieldOfView = 179 }",
    // Prose, commented lines and switched-off blocks are not mistakes.
    "# my scene: two spheres\n// lights = many\nsphere = { x = 5; radius = 2, }",
    "_sphere = { radius = 2 }\n# Sphere = { x = 1 }\nsphere = { x = 5 }",
    "point = { x = 1 }\npoint = { x = 2 }",
    // Two dark lights in one place add nothing to each other.
    "point = { intensity = 0 }\npoint = { intensity = 0 }\nsphere = { x = 5 }",
    // Commas between fields, and numbers that are whole fields.
    "sphere = { x = 5, y = 1, z = 2, radius = 0.5 }",
    "sphere = { x = 5 r = 0 g = 0 b = 0 }\nplane = { x = 3 normal_x = -1 normal_z = 0 }",
    "sphere = { x = 5 r = 128 }\nsphere = { x = 5 y = 3 r = 0.5 radius = 2 }",
    "camera = { x = -3 }\nsphere = { x = -2 radius = 0.5 }",
    "sphere = { x = 5 material = { r = 255 g = 0 b = 0 } }",
    // Large frames that are no common size with a zero too many, markers that are not
    // seven at a line's start, and a % that follows no number.
    "camera = { width = 16384 height = 16384 }\nsphere = { x = 5 }",
    "camera = { width = 15360 height = 8640 }\nsphere = { x = 5 }",
    "camera = { width = 1920 height = 1080 }\nsphere = { x = 5 }",
    "sphere = { x = 5 }\n<<<<<< not a marker\n ======= \n>>>>>>>> \n",
    "sphere = { x = 5 }\n%% 50\n",
    "my scene at 50% scale\nsphere = { x = 5 }\n",
    "/* switched off */ _sphere = { x = 1 }\nsphere = { x = 5 }",
};

TEST(SceneCheck, FindsNothingInWhatTheReaderReadsAsWritten) {
    for (const char* text : kCleanTexts) {
        const SceneCheck check = check_text(text);
        EXPECT_EQ(all_warnings(check), "") << text;
    }
}

// The example and benchmark scenes draw no warning.
TEST(SceneCheck, ExampleAndBenchScenesAreClean) {
    const std::filesystem::path examples = TAVELORN_EXAMPLES_DIR;
    for (const auto& directory : {examples, examples.parent_path() / "bench" / "scenes"}) {
        for (const auto& entry : std::filesystem::directory_iterator(directory)) {
            if (entry.path().extension() != ".cfg") continue;
            const auto check = check_scene_file(entry.path().string());
            ASSERT_TRUE(check) << entry.path();
            for (const SceneWarning& w : check->warnings) {
                ADD_FAILURE() << entry.path() << ": " << w.message;
            }
        }
    }
}

const Sphere& sphere(const Scene& s) { return s.spheres.at(0); }
const Plane& plane(const Scene& s) { return s.planes.at(0); }

// A field of the scene as the reader builds it.
using Field = double (*)(const Scene&);

// Each text has one value the reader replaced or corrected. The warning must give the
// value the reader actually built, read here from scene_from_text on its own.
struct CorrectionCase {
    std::string_view text;
    Field field;
    std::string_view shown;
};

const CorrectionCase kCorrectionCases[] = {
    {"camera = { width = 64.9 }", [](const Scene& s) { return double(s.camera.width); },
     "uses 64"},
    {"camera = { width = 0 }", [](const Scene& s) { return double(s.camera.width); }, "uses 1"},
    {"camera = { width = nan }", [](const Scene& s) { return double(s.camera.width); },
     "uses 1"},
    {"camera = { height = 1e300 }", [](const Scene& s) { return double(s.camera.height); },
     "uses 18446744073709551615"},
    {"camera = { fieldOfView = 200 }", [](const Scene& s) { return s.camera.field_of_view; },
     "(1 to 179 degrees): the reader uses 179"},
    {"camera = { fieldOfView = 0.5 }", [](const Scene& s) { return s.camera.field_of_view; },
     "uses 1"},
    {"camera = { fieldOfView = wide }", [](const Scene& s) { return s.camera.field_of_view; },
     "keeps its default 55"},
    {"sphere = { x = 5 radius = -2 }", [](const Scene& s) { return sphere(s).radius; },
     "(at least 0.0001): the reader uses 0.0001"},
    {"sphere = { x = 5 radius = nan }", [](const Scene& s) { return sphere(s).radius; },
     "uses 0.0001"},
    {"sphere = { x = 5 radius = 5e-1 }", [](const Scene& s) { return sphere(s).radius; },
     "keeps its default 1"},
    {"sphere = { x = 5 r = red }", [](const Scene& s) { return sphere(s).material.color.x; },
     "keeps its default 200"},
    {"sphere = { x = 5 reflectivity = 2 }",
     [](const Scene& s) { return sphere(s).material.reflectivity; }, "uses 0.95"},
    {"sphere = { x = 5 reflectivity = high }",
     [](const Scene& s) { return sphere(s).material.reflectivity; }, "keeps its default 0.32"},
    {"plane = { reflection = -1 }",
     [](const Scene& s) { return plane(s).material.reflectivity; }, "uses 0"},
    {"plane = { reflectivity = 1e }",
     [](const Scene& s) { return plane(s).material.reflectivity; }, "keeps its default 0.12"},
    {"sphere = { x = 5 specular = 3 }",
     [](const Scene& s) { return sphere(s).material.specular; }, "(0 to 2): the reader uses 2"},
    {"sphere = { x = 5 shininess = 0 }",
     [](const Scene& s) { return sphere(s).material.shininess; },
     "(1 to 512): the reader uses 1"},
    {"plane = { shininess = 1000 }", [](const Scene& s) { return plane(s).material.shininess; },
     "uses 512"},
    {"point = { intensity = -5 }", [](const Scene& s) { return s.lights.at(0).intensity; },
     "(at least 0): the reader uses 0"},
    {"point = { intensity = 4.5e2.0 }", [](const Scene& s) { return s.lights.at(0).intensity; },
     "keeps its default 450"},
    {"point = { g = none }", [](const Scene& s) { return s.lights.at(0).color.y; },
     "keeps its default 255"},
};

TEST(SceneCheck, CorrectionsReportTheValueTheReaderBuilt) {
    for (const CorrectionCase& c : kCorrectionCases) {
        const SceneCheck check = check_text(c.text);
        ASSERT_EQ(check.warnings.size(), 1u) << c.text << "\n" << all_warnings(check);
        const double built = c.field(scene_from_text(c.text));
        ASSERT_TRUE(check.warnings[0].used_value) << c.text;
        EXPECT_EQ(*check.warnings[0].used_value, built) << c.text;
        EXPECT_THAT(check.warnings[0].message, HasSubstr(c.shown)) << c.text;
    }
}

TEST(SceneCheck, FactsAreTheReadersOwn) {
    const std::string_view text =
        "camera = { width = 64 height = 48 x = -3 }\n"
        "sphere = { } sphere = { x = 2 } plane = { } point = { sphere = { } }\n";
    const SceneCheck check = check_scene_text(text);
    EXPECT_EQ(testing::describe(check.scene), testing::describe(scene_from_text(text)));
    EXPECT_EQ(check.spheres, 3u);
    EXPECT_EQ(check.planes, 1u);
    EXPECT_FALSE(check.default_light);
    EXPECT_TRUE(check_scene_text("sphere = { }").default_light);
}

TEST(SceneCheck, UnreadableFileFailsWithTheReadersMessage) {
    testing::ScratchDirectory scratch;
    const std::string missing = scratch.file("missing.cfg");
    const auto check = check_scene_file(missing);
    ASSERT_FALSE(check);
    EXPECT_EQ(check.error(), read_scene_text(missing).error());
    const auto invalid = check_scene_file(scratch.write("bad.cfg", "sphere = { }\xFF"));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(),
              "stream did not contain valid UTF-8: the first bad byte, 0xFF, is at line 1, "
              "column 13 (byte offset 12)");
    // A Latin-1 letter in a comment: the place of its one byte, columns in characters.
    const auto latin1 = check_scene_file(
        scratch.write("latin1.cfg", "sphere = { }\n# caf\xC3\xA9 \xE9t\xC3\xA9\n"));
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error(),
              "stream did not contain valid UTF-8: the first bad byte, 0xE9, is at line 2, "
              "column 8 (byte offset 21)");
    // UTF-16, as Windows Notepad saves it.
    const auto utf16 = check_scene_file(scratch.write("utf16.cfg", "\xFF\xFEs\0p\0"));
    ASSERT_FALSE(utf16);
    EXPECT_EQ(utf16.error(),
              "stream did not contain valid UTF-8: the file is UTF-16 (it starts with the "
              "byte-order mark 0xFF 0xFE, as Windows Notepad saves \"Unicode\"); save it as "
              "UTF-8");
    // A sequence cut short by the end of the file.
    const auto cut = check_scene_file(scratch.write("cut.cfg", "x\n\xE2\x88"));
    ASSERT_FALSE(cut);
    EXPECT_THAT(cut.error(), HasSubstr("0xE2, is at line 2, column 1 (byte offset 2)"));
}

// Random scenes, written out as their author means them, sometimes with one mistake. The
// author's scene is built with the reader's own builders from the values written. A text
// without a mistake must read as meant and draw no warning; a text with one must draw a
// warning; and whatever draws no warning must read as meant.
struct WrittenField {
    std::string key;
    std::string value;            // as written
    std::optional<double> meant;  // what the author means; nothing for a field meant away
};

struct WrittenBlock {
    std::string keyword;
    std::string separator = "=";
    std::vector<WrittenField> fields;
    bool group_material = false;  // material keys inside "material = { }"
    bool commented = false;       // "# " before the block, meant as switched off
    bool closed = true;
};

std::string shortest(double value) { return testing::number_text(value); }

class SceneAuthor {
  public:
    explicit SceneAuthor(unsigned seed) : random_(seed) {}

    std::vector<WrittenBlock> write_blocks() {
        std::vector<WrittenBlock> blocks;
        if (chance(2))
            blocks.push_back(
                block("camera", {"width", "height", "fieldOfView", "x", "y", "z"}));
        for (int i = pick(4) + 1; i > 0; --i) {
            blocks.push_back(block("sphere", {"x", "y", "z", "radius", "r", "g", "b",
                                              "reflectivity", "specular", "shininess"}));
        }
        for (int i = pick(3); i > 0; --i) {
            blocks.push_back(block("plane", {"x", "y", "z", "normal_x", "normal_y", "normal_z",
                                             "r", "reflection", "shininess"}));
        }
        for (int i = pick(3); i > 0; --i) {
            blocks.push_back(block("point", {"x", "y", "z", "intensity", "r", "g", "b"}));
        }
        std::shuffle(blocks.begin(), blocks.end(), random_);
        return blocks;
    }

    // One mistake that the checker must name; false when the scene offers no place for it.
    bool add_mistake(std::vector<WrittenBlock>& blocks) {
        if (blocks.empty()) return false;
        WrittenBlock& target =
            blocks[static_cast<std::size_t>(pick(static_cast<int>(blocks.size())))];
        switch (pick(9)) {
            case 0:
                target.keyword[0] = static_cast<char>(target.keyword[0] - 'a' + 'A');
                return true;
            case 1:
                target.commented = true;
                return true;
            case 2:
                blocks.back().closed = false;
                return true;
            case 3:
                if (target.keyword == "camera" || target.keyword == "point") return false;
                target.fields.push_back({"radious", "2", std::nullopt});
                return true;
            default:
                break;
        }
        if (target.fields.empty()) return false;
        WrittenField& field =
            target
                .fields[static_cast<std::size_t>(pick(static_cast<int>(target.fields.size())))];
        switch (pick(5)) {
            case 0:  // "key: value"
                field.key += ":";
                return true;
            case 1:  // a negative exponent
                field.value = "25e-1";
                field.meant = 2.5;
                return true;
            case 2:  // not a number
                field.value = "abc";
                return true;
            case 3:                 // the same key again, meant to replace the first
                field.meant = 7.0;  // before the push, which may move the field
                target.fields.push_back({field.key, "7", 7.0});
                return true;
            default:  // out of range
                if (!out_of_range(field)) return false;
                return true;
        }
    }

    std::string text(const std::vector<WrittenBlock>& blocks) {
        std::string text;
        if (chance(3)) text += "# a scene: written at random\n";
        for (const WrittenBlock& b : blocks) {
            if (b.commented) text += "# ";
            text += b.keyword + " " + b.separator + " {";
            std::string material;
            for (const WrittenField& f : b.fields) {
                const bool in_group = b.group_material && is_material_key(f.key);
                std::string& into = in_group ? material : text;
                into += " " + field_text(f) + (chance(4) ? ";" : "");
            }
            if (!material.empty()) text += " material = {" + material + " }";
            text += b.closed ? " }\n" : "\n";
        }
        return text;
    }

    // The scene as the author means it, built with the reader's builders.
    static Scene meant_scene(const std::vector<WrittenBlock>& blocks) {
        std::optional<Camera> camera;
        std::vector<Sphere> spheres;
        std::vector<Plane> planes;
        std::vector<PointLight> lights;
        for (const WrittenBlock& b : blocks) {
            if (b.commented) continue;
            const auto v = [&b](std::string_view key) {
                FileValue value;
                for (const WrittenField& f : b.fields) {
                    if (f.key == key && f.meant) value = f.meant;
                }
                return value;
            };
            const auto material = [&v](double reflectivity) {
                return make_material(v("r"), v("g"), v("b"), v("reflection"), v("reflectivity"),
                                     v("specular"), v("shininess"), reflectivity);
            };
            if (b.keyword == "camera") {
                camera = make_camera(v("width"), v("height"), v("fieldOfView"), v("x"), v("y"),
                                     v("z"));
            } else if (b.keyword == "sphere") {
                spheres.push_back(make_sphere(v("x"), v("y"), v("z"), v("radius"),
                                              material(kSphereReflectivity)));
            } else if (b.keyword == "plane") {
                planes.push_back(make_plane(v("x"), v("y"), v("z"), v("normal_x"),
                                            v("normal_y"), v("normal_z"),
                                            material(kPlaneReflectivity)));
            } else {
                lights.push_back(make_point_light(v("x"), v("y"), v("z"), v("intensity"),
                                                  v("r"), v("g"), v("b")));
            }
        }
        const Camera chosen = camera.value_or(make_camera({}, {}, {}, {}, {}, {}));
        return assemble_scene(chosen, std::move(spheres), std::move(planes), std::move(lights));
    }

  private:
    static bool is_material_key(std::string_view key) {
        return key == "r" || key == "g" || key == "b" || key == "reflectivity" ||
               key == "reflection" || key == "specular" || key == "shininess";
    }

    static std::string field_text(const WrittenField& f) {
        if (f.key.ends_with(':')) return f.key + " " + f.value;
        return f.key + " = " + f.value;
    }

    // Values inside every range; normals never all zero.
    double in_range(std::string_view keyword, std::string_view key) {
        static const std::vector<double> kPositions = {-3, 0.5, 2, 10.25};
        static const std::vector<double> kChannels = {0, 128, 255, 300};
        const auto from = [this](const std::vector<double>& values) {
            return values[static_cast<std::size_t>(pick(static_cast<int>(values.size())))];
        };
        if (key == "width" || key == "height") return from({1, 64, 640});
        if (key == "fieldOfView") return from({1, 45, 179});
        if (key == "radius") return from({0.5, 1, 2.25});
        if (key == "reflectivity" || key == "reflection") return from({0, 0.25, 0.95});
        if (key == "specular") return from({0, 1, 2});
        if (key == "shininess") return from({1, 16, 512});
        if (key == "intensity") return from({0, 100, 600});
        if (key.starts_with("normal_")) return from({1, -1, 0.5});
        // The camera and the lights stand before the spheres, which lie ahead along +x.
        if (keyword == "camera" && key == "x") return from({-3, 0});
        if (keyword == "point" && key == "x") return from({-3, 0.5});
        if (keyword == "sphere" && key == "x") return from({5, 10.25});
        if (key == "r" || key == "g" || key == "b") return from(kChannels);
        return from(kPositions);
    }

    static bool out_of_range(WrittenField& field) {
        struct Outside {
            std::string_view key;
            std::string_view value;
            double meant;
        };
        static constexpr Outside kOutside[] = {
            {"width", "0.5", 0.5},        {"height", "0", 0},
            {"fieldOfView", "180", 180},  {"radius", "-1", -1},
            {"reflectivity", "1.5", 1.5}, {"reflection", "-0.5", -0.5},
            {"specular", "2.5", 2.5},     {"shininess", "0", 0},
            {"intensity", "-3", -3},
        };
        for (const Outside& o : kOutside) {
            if (field.key != o.key) continue;
            field.value = o.value;
            field.meant = o.meant;
            return true;
        }
        return false;
    }

    WrittenBlock block(std::string keyword, const std::vector<std::string>& keys) {
        WrittenBlock b;
        b.keyword = std::move(keyword);
        b.separator = chance(3) ? ":" : "=";
        b.group_material = b.keyword != "point" && chance(3);
        for (const std::string& key : keys) {
            if (!chance(2)) continue;
            const double value = in_range(b.keyword, key);
            b.fields.push_back({key, shortest(value), value});
        }
        // A normal given in part is a mistake of its own: the author gives normal_z too.
        const auto has = [&b](std::string_view key) {
            return std::ranges::any_of(b.fields,
                                       [key](const WrittenField& f) { return f.key == key; });
        };
        if (b.keyword == "sphere" && !has("x")) b.fields.push_back({"x", "5", 5.0});
        if (b.keyword == "point" && !has("x")) b.fields.push_back({"x", "-3", -3.0});
        if ((has("normal_x") || has("normal_y")) && !has("normal_z")) {
            b.fields.push_back({"normal_z", "1", 1.0});
        }
        std::shuffle(b.fields.begin(), b.fields.end(), random_);
        return b;
    }

    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    bool chance(int one_in) { return pick(one_in) == 0; }

    std::mt19937 random_;
};

TEST(SceneCheck, NoWarningMeansTheSceneReadsAsWritten) {
    int clean = 0;
    int mistaken = 0;
    for (unsigned seed = 0; seed < 600; ++seed) {
        SceneAuthor author(seed);
        std::vector<WrittenBlock> blocks = author.write_blocks();
        const bool has_mistake = seed % 2 == 1 && author.add_mistake(blocks);
        const std::string text = author.text(blocks);
        const SceneCheck check = check_text(text);
        const std::string read = testing::describe(scene_from_text(text));
        const std::string meant = testing::describe(SceneAuthor::meant_scene(blocks));
        if (has_mistake) {
            ++mistaken;
            EXPECT_FALSE(check.warnings.empty()) << "seed " << seed << "\n" << text;
        } else {
            ++clean;
            EXPECT_EQ(all_warnings(check), "") << "seed " << seed << "\n" << text;
        }
        if (check.warnings.empty()) {
            EXPECT_EQ(read, meant) << "seed " << seed << "\n" << text;
        }
    }
    // Both kinds of text must have been tried, or the test proves nothing.
    EXPECT_GT(clean, 100);
    EXPECT_GT(mistaken, 100);
}

}  // namespace
}  // namespace tavelorn
