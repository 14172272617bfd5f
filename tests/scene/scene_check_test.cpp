#include "scene/scene_check.h"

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

#include "scene/scene_builders.h"
#include "scene/scene_reader.h"
#include "scene_description.h"
#include "support/scratch_directory.h"

namespace tavelorn {
namespace {

using ::testing::HasSubstr;

// Flattens a check into one string, a line per warning, so that two checks can be compared with a
// single equality that covers places, wording and order. An empty string means no warning at all,
// which the tests for clean input rely on.
std::string all_warnings(const SceneCheck& check) {
    std::string text;
    for (const SceneWarning& w : check.warnings) {
        // The place comes first, as in `1:12 the image is ...`; the memory test searches for that
        // very prefix, so a change of format here breaks it.
        text +=
            std::to_string(w.line) + ":" + std::to_string(w.column) + " " + w.message + "\n";
    }
    return text;
}

// Each text holds one mistake; the checker names it at the place it starts.
struct MistakeCase {
    std::string_view text;
    // Line and column both count from 1. In `sphere = { radious = 2 x = 5 }` the opening `sphere =
    // { ` takes 11 characters, so the unknown key starts at column 12.
    std::size_t line;
    std::size_t column;
    // A part of the message, not the whole. The numbers inside are worked out by the checker: a
    // colour share is multiplied by 255 and rounded, so 0.8 gives 204, 0.5 gives 127.5 and then
    // 128, and 90% gives 229.5 and then 230.
    std::string_view says;
};

const MistakeCase kMistakeCases[] = {
    {"sphere = { radious = 2 }", 1, 12,
     "unknown key `radious` in a sphere block is ignored; "
     "did you mean `radius`?"},
    {"sphere = { Radius = 2 }", 1, 12, "did you mean `radius`?"},
    {"sphere = { radius: 2 }", 1, 12, "`radius:` is not read"},
    {"sphere = {\n  radius = 5e-1\n}", 2, 12,
     "`radius = 5e-1` is not a number: an exponent cannot carry a sign (the word ends at "
     "`5e`), "
     "so the sphere's radius keeps its default 1; write 0.5 instead"},
    {"sphere = { x = 1e-3 }", 1, 16, "write 0.001 instead"},
    {"Sphere = { radius = 2 }", 1, 1, "keywords are lower case (`sphere`)"},
    {"spere = { radius = 2 }", 1, 1,
     "unknown block `spere` is ignored; did you mean `sphere`?"},
    {"sphere { radius = 2 }", 1, 1, "`sphere {` is not a block: write `sphere = {`"},
    {"camera = { width = 640\nsphere = { }", 1, 1,
     "unclosed camera block: no `}` closes the `{` opened here, so the reader ignores this "
     "block; the camera keeps its defaults (320 x 200 pixels)"},
    {"sphere = { x = 1\nsphere = { x = 2 }", 1, 1, "and the 1 later sphere block after it"},
    {"{ \"camera\": { } }", 1, 1, "the file looks like JSON"},
    {"# sphere = { x = 1 }", 1, 3, "this sphere block is read although `#` comes before it"},
    {"  // plane = { }", 1, 6, "although `//` comes before it"},
    {"camera = { }\ncamera = { width = 5 }", 2, 1,
     "a second camera block is ignored: only the first (line 1) counts"},
    {"point = { x = 1 }\npoint = { x = 1 }", 2, 1, "this light repeats the light of line 1"},
    {"sphere = { radius = 2 radius = 3 }", 1, 23, "the first `radius` in the block (line 1)"},
    {"sphere = { reflection = 0.5\n reflectivity = 0.2 }", 1, 12,
     "`reflection` is ignored: `reflectivity` (line 2) wins"},
    {"radius = 2", 1, 1, "`radius = 2` stands outside any block and is ignored"},
    {"plane = { normal_z = 0 }", 1, 1, "has no length, so the plane is never hit"},
    {"sphere = { x = 1-2 }", 1, 16, "a sign ends a word, so `x = 1-2` is read as 1"},
    {"sphere = { radius = }", 1, 12, "`radius =` has no value"},
    {"sphere = { material = { Sphere = { } } }", 1, 25, "`Sphere` is not a block keyword"},
    {"sphere = { sphere = { x = 1 } }", 1, 12, "a sphere block inside a sphere block"},
    {"camera = { sphere = { x = 4 } }", 1, 23,
     "the camera's `x` is taken from the sphere block"},
    // Columns count characters, not bytes.
    {"\xC3\xA9 sphere = { radious = 1 }", 1, 14, "unknown key `radious`"},
};

TEST(SceneCheck, NamesEachMistakeWhereItStands) {
    for (const MistakeCase& c : kMistakeCases) {
        const SceneCheck check = check_scene_text(c.text);
        ASSERT_EQ(check.warnings.size(), 1u) << c.text << "\n" << all_warnings(check);
        EXPECT_EQ(check.warnings[0].line, c.line) << c.text;
        EXPECT_EQ(check.warnings[0].column, c.column) << c.text;
        EXPECT_THAT(check.warnings[0].message, HasSubstr(c.says)) << c.text;
    }
}

TEST(SceneCheck, SeveralMistakesComeInTextOrder) {
    const SceneCheck check = check_scene_text(
        "point = { intensity = -1 }\nsphere = { radious = 2 }\ncamera = { width = 0 }\n");
    ASSERT_EQ(check.warnings.size(), 3u) << all_warnings(check);
    EXPECT_EQ(check.warnings[0].line, 1u);
    EXPECT_EQ(check.warnings[1].line, 2u);
    EXPECT_EQ(check.warnings[2].line, 3u);
}

const char* const kCleanTexts[] = {
    "",
    "camera = { width = 640 height = 480 fieldOfView = 60 x = -6 y = 0 z = 1 }",
    "sphere: { x = 1.5 radius = 0.5 material = { r = 60 g = 60 b = 230 shininess = 120 } }",
    "plane = { z = 0 normal_z = 1 r = 180 specular = 0.2 reflection = 0.5 }",
    "point = { x = -4 y = 3 z = 6 intensity = 600 r = 510 }",
    "sphere = { radius = 0.0001 reflectivity = 0.95 specular = 2 shininess = 512 }",
    "camera = { width = 1 height = 18446744073709549568 fieldOfView = 179 }",
    // Prose, commented lines and switched-off blocks are not mistakes.
    "# my scene: two spheres\n// lights = many\nsphere = { x = 1; radius = 2, }",
    "_sphere = { radius = 2 }\n# Sphere = { x = 1 }",
    "point = { x = 1 }\npoint = { x = 2 }",
};

TEST(SceneCheck, FindsNothingInWhatTheReaderReadsAsWritten) {
    for (const char* text : kCleanTexts) {
        const SceneCheck check = check_scene_text(text);
        EXPECT_EQ(all_warnings(check), "") << text;
    }
}

TEST(SceneCheck, ExampleScenesAreClean) {
    for (const auto& entry : std::filesystem::directory_iterator(TAVELORN_EXAMPLES_DIR)) {
        if (entry.path().extension() != ".cfg") continue;
        const auto check = check_scene_file(entry.path().string());
        ASSERT_TRUE(check) << entry.path();
        EXPECT_EQ(all_warnings(*check), "") << entry.path();
    }
}

// Takes the first object, so it suits texts that hold one object of the right kind. With no object
// `at` throws, and with a plane in first place `std::get` throws, so a wrong table entry fails
// instead of reading something else.
const Sphere& sphere(const Scene& s) { return std::get<Sphere>(s.objects.at(0)); }
const Plane& plane(const Scene& s) { return std::get<Plane>(s.objects.at(0)); }

// A field of the scene as the reader builds it.
using Field = double (*)(const Scene&);

// Each text has one value the reader replaced or corrected. The warning must give the
// value the reader actually built, read here from scene_from_text on its own.
struct CorrectionCase {
    std::string_view text;
    Field field;
    // The end of the message as the user sees it. It is checked apart from the number because the
    // message could print another value than the one it reports.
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
    {"sphere = { radius = -2 }", [](const Scene& s) { return sphere(s).radius; },
     "(at least 0.0001): the reader uses 0.0001"},
    {"sphere = { radius = nan }", [](const Scene& s) { return sphere(s).radius; },
     "uses 0.0001"},
    {"sphere = { radius = 5e-1 }", [](const Scene& s) { return sphere(s).radius; },
     "keeps its default 1"},
    {"sphere = { r = red }", [](const Scene& s) { return sphere(s).material.color.x; },
     "keeps its default 200"},
    {"sphere = { reflectivity = 2 }",
     [](const Scene& s) { return sphere(s).material.reflectivity; }, "uses 0.95"},
    {"sphere = { reflectivity = high }",
     [](const Scene& s) { return sphere(s).material.reflectivity; }, "keeps its default 0.32"},
    {"plane = { reflection = -1 }",
     [](const Scene& s) { return plane(s).material.reflectivity; }, "uses 0"},
    {"plane = { reflectivity = 1e }",
     [](const Scene& s) { return plane(s).material.reflectivity; }, "keeps its default 0.12"},
    {"sphere = { specular = 3 }", [](const Scene& s) { return sphere(s).material.specular; },
     "(0 to 2): the reader uses 2"},
    {"sphere = { shininess = 0 }", [](const Scene& s) { return sphere(s).material.shininess; },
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
        const SceneCheck check = check_scene_text(c.text);
        ASSERT_EQ(check.warnings.size(), 1u) << c.text << "\n" << all_warnings(check);
        const double built = c.field(scene_from_text(c.text));
        ASSERT_TRUE(check.warnings[0].used_value) << c.text;
        EXPECT_EQ(*check.warnings[0].used_value, built) << c.text;
        EXPECT_THAT(check.warnings[0].message, HasSubstr(c.shown)) << c.text;
    }
}

// Checks the facts reported beside the warnings. The text draws attention to counting: two spheres
// stand by themselves and a third inside the point block, and the nested one counts too, which
// makes 3.
TEST(SceneCheck, FactsAreTheReadersOwn) {
    const std::string_view text =
        "camera = { width = 64 height = 48 x = -3 }\n"
        "sphere = { } sphere = { x = 2 } plane = { } point = { sphere = { } }\n";
    const SceneCheck check = check_scene_text(text);
    EXPECT_EQ(testing::describe(check.scene), testing::describe(scene_from_text(text)));
    EXPECT_EQ(check.spheres, 3u);
    EXPECT_EQ(check.planes, 1u);
    // A point block stands in the text, so no default light is added; the next text but one line
    // below has none, and the flag must turn true.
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
    EXPECT_EQ(invalid.error(), "stream did not contain valid UTF-8");
}

// Random scenes, written out as their author means them, sometimes with one mistake. The
// author's scene is built with the reader's own builders from the values written. A text
// without a mistake must read as meant and draw no warning; a text with one must draw a
// warning; and whatever draws no warning must read as meant.
struct WrittenField {
    // Normally a bare key. A mistake may add a colon to it, and field_text then writes the field
    // without ` =`.
    std::string key;
    std::string value;            // as written
    std::optional<double> meant;  // what the author means; nothing for a field meant away
};

// One block in two readings at once: text() writes what a file would contain, while meant_scene()
// builds what the author had in mind. The flags below are where the two can part.
struct WrittenBlock {
    std::string keyword;
    std::string separator = "=";
    std::vector<WrittenField> fields;
    bool group_material = false;  // material keys inside "material = { }"
    bool commented = false;       // "# " before the block, meant as switched off
    bool closed = true;
};

// The text must read back as the same number, because block() records the number itself as meant;
// any digit lost here would make a sound scene look misread.
std::string shortest(double value) { return testing::number_text(value); }

class SceneAuthor {
  public:
    explicit SceneAuthor(unsigned seed) : random_(seed) {}

    std::vector<WrittenBlock> write_blocks() {
        std::vector<WrittenBlock> blocks;
        if (chance(2))
            blocks.push_back(
                block("camera", {"width", "height", "fieldOfView", "x", "y", "z"}));
        for (int i = pick(4); i > 0; --i) {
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
            case 3:  // the same key again, meant to replace the first
                field.meant = 7.0;  // before the push, which may move the field
                target.fields.push_back({field.key, "7", 7.0});
                return true;
            default:  // out of range
                if (!out_of_range(field)) return false;
                return true;
        }
    }

    // Writes each block on one line, which is what lets a single `# ` in front stand for switching
    // off the whole block. The stray comment line and the semicolons are noise that must not draw
    // a warning.
    std::string text(const std::vector<WrittenBlock>& blocks) {
        std::string text;
        if (chance(3)) text += "# a scene: written at random\n";
        for (const WrittenBlock& b : blocks) {
            if (b.commented) text += "# ";
            text += b.keyword + " " + b.separator + " {";
            std::string material;
            for (const WrittenField& f : b.fields) {
                // Grouped fields are held back and written together after the others. A key that
                // was given a colon no longer matches the material keys, so it stays in the block
                // itself.
                const bool in_group = b.group_material && is_material_key(f.key);
                std::string& into = in_group ? material : text;
                into += " " + field_text(f) + (chance(4) ? ";" : "");
            }
            // The group appears only when a material field was drawn, so no empty group is
            // written.
            if (!material.empty()) text += " material = {" + material + " }";
            text += b.closed ? " }\n" : "\n";
        }
        return text;
    }

    // The scene as the author means it, built with the reader's builders.
    static Scene meant_scene(const std::vector<WrittenBlock>& blocks) {
        std::optional<Camera> camera;
        std::vector<SceneObject> spheres;
        std::vector<SceneObject> planes;
        std::vector<PointLight> lights;
        for (const WrittenBlock& b : blocks) {
            if (b.commented) continue;
            // Finds the meant value for a key; the last match wins, as an author who writes a key
            // twice expects. Without a match the value stays empty and the builder fills in its
            // default, as it does for a key missing from a file.
            const auto v = [&b](std::string_view key) {
                FileValue value;
                for (const WrittenField& f : b.fields) {
                    if (f.key == key && f.meant) value = f.meant;
                }
                return value;
            };
            // The default reflectivity is passed in because it differs by kind: 0.32 for a sphere
            // and 0.12 for a plane.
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
        // A scene without a camera block gets the camera the builder makes from six empty values,
        // that is, from defaults alone.
        const Camera chosen = camera.value_or(make_camera({}, {}, {}, {}, {}, {}));
        return assemble_scene(chosen, std::move(spheres), std::move(planes), std::move(lights));
    }

  private:
    // These are the seven keys that make_material takes in meant_scene. The two lists have to stay
    // in step, or text() would put a field on the wrong side of the group.
    static bool is_material_key(std::string_view key) {
        return key == "r" || key == "g" || key == "b" || key == "reflectivity" ||
               key == "reflection" || key == "specular" || key == "shininess";
    }

    static std::string field_text(const WrittenField& f) {
        // The colon already stands at the end of the key, so this gives `radius: 2` and not
        // `radius: = 2`.
        if (f.key.ends_with(':')) return f.key + " " + f.value;
        return f.key + " = " + f.value;
    }

    // Values inside every range; normals never all zero.
    double in_range(std::string_view key) {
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
        if (key == "r" || key == "g" || key == "b") return from(kChannels);
        return from(kPositions);
    }

    // Replaces the value by one outside the range of its key and returns true, or leaves the field
    // alone and returns false when the key has no entry.
    static bool out_of_range(WrittenField& field) {
        struct Outside {
            std::string_view key;
            std::string_view value;
            double meant;
        };
        // The meant number is the one written, not the corrected one. The builders that
        // meant_scene calls are the reader's own, so they correct it in the same way, and the
        // warning is what tells the author.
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
            const double value = in_range(key);
            b.fields.push_back({key, shortest(value), value});
        }
        std::shuffle(b.fields.begin(), b.fields.end(), random_);
        return b;
    }

    // A number from 0 to n - 1, both included; n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
    // True once in `one_in` draws on average, so chance(2) is an even choice.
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
        const SceneCheck check = check_scene_text(text);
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
