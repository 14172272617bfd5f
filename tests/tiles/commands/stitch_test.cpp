/*
 * Tests joining the tile images listed in a manifest into one picture, using real files in a
 * scratch directory. Tiles are filled with a pattern cut to their window, so a correct result
 * equals the same pattern drawn over the whole image. The usual order is to write the tiles and
 * the manifest, damage something if the test is about failure, stitch, and then look at the
 * output, the error text and any files left over. Most tests go through stitch_manifest, which
 * reads the manifest from disk; the last one hands stitch_tiles a manifest in memory together with
 * recorded hashes.
 */
#include "tiles/commands/stitch.h"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "support/scratch_directory.h"
#include "tiles/system/sha256.h"
#include "tiles/tile_images.h"

namespace tavelorn {
namespace {

using testing::full_pattern_ppm;
using testing::grid_manifest;
using testing::pattern_ppm;
using testing::ScratchDirectory;

class StitchTest : public ::testing::Test {
  protected:
    // The manifest and every tile as the renderer would write them, in tiles/.
    std::string write_tiles(const Manifest& manifest) const {
        const std::string written = write_manifest(manifest);
        for (const ManifestTile& tile : manifest.tiles) {
            // The name is put behind "tiles/", so this helper suits only manifests with relative
            // tile paths.
            scratch.write("tiles/" + tile.output, pattern_ppm(tile.window));
            scratch.write("tiles/" + tile.progress, testing::finished_progress(tile.window));
        }
        return written;
    }

    // With the scene the manifest's fingerprint describes.
    std::string write_manifest(Manifest manifest) const {
        // The manifest is taken by value, so the scene path is set on a copy and the caller's
        // manifest keeps its own. The content "abc" has to stay in step with the fingerprint that
        // grid_manifest provides.
        manifest.scene = scratch.write("scene.cfg", "abc");
        return scratch.write("tiles/manifest.json", format_manifest(manifest));
    }

    // The manifest comes from disk, so a test that alters its Manifest object must call
    // write_manifest again before this.
    std::expected<void, std::string> stitch(const std::string& output = "full.ppm") const {
        return stitch_manifest({scratch.file("tiles/manifest.json"), scratch.file(output)});
    }

    // Anything in the scratch directory besides the tiles and the expected output.
    std::vector<std::string> strays(const std::string& output = "full.ppm") const {
        std::vector<std::string> found;
        // Only the top level is listed. That finds a temporary file left beside the output, but
        // not one inside tiles/ or in a new output directory.
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path())) {
            const std::string name = entry.path().filename().string();
            if (name != "tiles" && name != "scene.cfg" && name != output) found.push_back(name);
        }
        return found;
    }

    // The test framework builds a new fixture for each TEST_F, so every test has its own. The
    // cases looped over inside one test share it and must clear away their tiles.
    ScratchDirectory scratch;
};

TEST_F(StitchTest, AssemblesTheFullImage) {
    struct Case {
        const char* name;
        std::uint64_t width;
        std::uint64_t height;
        TileGrid grid;
    };
    // Five columns over 3 pixels leave at least two tiles without any pixels, and seven rows over
    // 3 pixels at least four. In the last case a single row is 400000 * 3 = 1.2 million bytes.
    const Case kCases[] = {
        {"one tile", 7, 5, {1, 1}},
        {"3x2 not dividing the size", 10, 7, {3, 2}},
        {"more columns than pixels", 3, 2, {5, 1}},
        {"more rows than pixels", 4, 3, {2, 7}},
        {"single column of tiles", 6, 9, {1, 4}},
        {"several batches per band", 20, 5000, {2, 2}},
        {"rows wider than a batch", 400000, 3, {3, 2}},
    };
    for (const Case& c : kCases) {
        write_tiles(grid_manifest(c.width, c.height, c.grid));
        const auto stitched = stitch();
        ASSERT_TRUE(stitched) << c.name << ": " << stitched.error();
        // The comparison sits inside EXPECT_TRUE, so a mismatch prints the case name instead of
        // megabytes of pixels.
        EXPECT_TRUE(scratch.read("full.ppm") == full_pattern_ppm(c.width, c.height)) << c.name;
        EXPECT_TRUE(strays().empty()) << c.name;
        // Tiles of a larger grid would otherwise still lie there for the next case. The output
        // stays, so each later case also replaces an older image.
        std::filesystem::remove_all(scratch.path() / "tiles");
    }
}

// The pixels of a PNG file, decoded by libpng, as 8-bit RGB rows.
std::string decoded_png(const std::string& path, std::uint64_t& width, std::uint64_t& height) {
    png_image image{};
    // libpng refuses the struct unless the version is set and the rest starts out zeroed.
    image.version = PNG_IMAGE_VERSION;
    // A failure is returned as text in place of pixels, which cannot match the expected image, and
    // width and height keep the caller's values.
    if (!png_image_begin_read_from_file(&image, path.c_str())) return "unreadable";
    // The format must be set after the header is read, which fills in the file's own format, and
    // before PNG_IMAGE_SIZE, which depends on it. RGB gives three bytes a pixel, so 10 x 7 needs
    // 210 bytes.
    image.format = PNG_FORMAT_RGB;
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    // A row stride of 0 means rows without padding, the layout of PPM pixels. The call also
    // releases libpng's internal state, while image.width and image.height stay readable.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return "undecodable";
    width = image.width;
    height = image.height;
    return pixels;
}

TEST_F(StitchTest, WritesPngForAPngName) {
    struct Case {
        const char* output;
        std::uint64_t width;
        std::uint64_t height;
        TileGrid grid;
    };
    // Wide enough that the rows come in several batches.
    const Case kCases[] = {{"full.png", 10, 7, {3, 2}}, {"FULL.PNG", 2000, 600, {2, 3}}};
    for (const Case& c : kCases) {
        write_tiles(grid_manifest(c.width, c.height, c.grid));
        ASSERT_TRUE(stitch(c.output)) << c.output;
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        const std::string pixels = decoded_png(scratch.file(c.output), width, height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        const std::string expected = full_pattern_ppm(c.width, c.height);
        const std::size_t header = testing::ppm_header(c.width, c.height).size();
        // The decoded PNG has no PPM header, so the expected bytes are taken from behind it.
        EXPECT_TRUE(pixels == expected.substr(header)) << c.output;
        EXPECT_EQ(strays(c.output), std::vector<std::string>{}) << c.output;
        std::filesystem::remove_all(scratch.file("tiles"));
        // The next case has another output name, so this file would be reported as a stray there.
        std::filesystem::remove(scratch.file(c.output));
    }
}

TEST_F(StitchTest, TilesThatDoNotFormBands) {
    Manifest manifest = grid_manifest(6, 8, {1, 1});
    // Windows are x start, x end, y start, y end, with the ends excluded. The right column is cut
    // at y = 2 and 6 and the left one at y = 4, so no horizontal cut runs across the whole image.
    // The areas 16 + 16 + 4 + 8 + 4 add up to 6 * 8 = 48, without gap or overlap.
    const TileWindow windows[] = {
        {0, 4, 0, 4}, {0, 4, 4, 8}, {4, 6, 0, 2}, {4, 6, 2, 6}, {4, 6, 6, 8}};
    manifest.tiles.clear();
    for (std::uint64_t i = 0; i < std::size(windows); ++i) {
        manifest.tiles.push_back({i, windows[i], "t" + std::to_string(i) + ".ppm",
                                  "p" + std::to_string(i) + ".json"});
    }
    write_tiles(manifest);
    ASSERT_TRUE(stitch());
    EXPECT_TRUE(scratch.read("full.ppm") == full_pattern_ppm(6, 8));
}

TEST_F(StitchTest, AbsoluteTilePathsAndNewOutputDirectories) {
    Manifest manifest = grid_manifest(5, 4, {2, 1});
    // Only the image path becomes absolute; the progress file of this tile is still found relative
    // to the manifest.
    manifest.tiles[1].output = scratch.file("elsewhere/right.ppm");
    write_manifest(manifest);
    // The tiles are written by hand, as write_tiles would put "tiles/" in front of the absolute
    // path.
    scratch.write("tiles/tile-0.ppm", pattern_ppm(manifest.tiles[0].window));
    scratch.write("elsewhere/right.ppm", pattern_ppm(manifest.tiles[1].window));
    for (const ManifestTile& tile : manifest.tiles) {
        scratch.write("tiles/" + tile.progress, testing::finished_progress(tile.window));
    }
    // Neither new nor new/dir exists yet, so stitching has to create both.
    ASSERT_TRUE(stitch("new/dir/full.ppm"));
    EXPECT_TRUE(scratch.read("new/dir/full.ppm") == full_pattern_ppm(5, 4));
}

TEST_F(StitchTest, ReplacesAnExistingImage) {
    write_tiles(grid_manifest(4, 3, {2, 2}));
    // The old file is far longer than the new image of 11 + 4 * 3 * 3 = 47 bytes, so overwriting
    // it without shortening it would leave a tail of x.
    scratch.write("full.ppm", std::string(100000, 'x'));
    ASSERT_TRUE(stitch());
    EXPECT_TRUE(scratch.read("full.ppm") == full_pattern_ppm(4, 3));
}

// Tile 4 of a 3x2 grid over 10x7 covers x 3..6, y 3..7: 3x4 pixels.
TEST_F(StitchTest, NamesTheTileThatIsWrong) {
    struct Case {
        const char* name;
        std::function<void(const ScratchDirectory&)> damage;
        const char* problem;  // after "tile 4 (x 3..6, y 3..7): " and the tile's path
    };
    const std::string header = "P6\n3 4\n255\n";
    // The intact tile has 11 header bytes and 3 * 4 * 3 = 36 pixel bytes, 47 in all; the truncated
    // one loses the last.
    const Case kCases[] = {
        {"missing", [](auto& s) { std::filesystem::remove(s.file("tiles/tile-4.ppm")); },
         ": No such file or directory (os error 2)"},
        {"truncated",
         [](auto& s) { std::filesystem::resize_file(s.file("tiles/tile-4.ppm"), 11 + 36 - 1); },
         " is truncated: 46 bytes, expected 47"},
        {"wrong size",
         [](auto& s) {
             s.write("tiles/tile-4.ppm", pattern_ppm({3, 7, 3, 7}));
         },
         " is 4x4, expected 3x4"},
        {"trailing garbage",
         [](auto& s) {
             s.write("tiles/tile-4.ppm", pattern_ppm({3, 6, 3, 7}) + "\n");
         },
         " has 1 bytes of trailing data after its pixels"},
        {"sixteen-bit samples",
         [](auto& s) {
             // 72 bytes are 3 * 4 * 3 samples of two bytes, so the length fits the header and only
             // the maxval is wrong.
             s.write("tiles/tile-4.ppm", "P6\n3 4\n65535\n" + std::string(72, 'a'));
         },
         " has maxval 65535, expected 255"},
        {"not a PPM", [](auto& s) { s.write("tiles/tile-4.ppm", "hello"); },
         ": not a binary PPM image (no P6 at the start)"},
        {"truncated header", [](auto& s) { s.write("tiles/tile-4.ppm", "P6\n3 4\n"); },
         ": header is truncated"},
        {"a directory",
         [](auto& s) {
             // The file has to go first, since a directory cannot be created under a name that is
             // taken.
             std::filesystem::remove(s.file("tiles/tile-4.ppm"));
             std::filesystem::create_directory(s.file("tiles/tile-4.ppm"));
         },
         ": not a regular file"},
    };
    for (const Case& c : kCases) {
        write_tiles(grid_manifest(10, 7, {3, 2}));
        // A failed stitch must leave the earlier output whole, so it is put there before each case
        // and read back afterwards.
        scratch.write("full.ppm", "the previous image");
        c.damage(scratch);
        const auto stitched = stitch();
        ASSERT_FALSE(stitched) << c.name;
        const std::string path = scratch.file("tiles/tile-4.ppm");
        // Only an absent file gets the words "missing file" before its path; the other problems
        // follow the path directly.
        const std::string prefix = std::string("tile 4 (x 3..6, y 3..7): ") +
                                   (std::string(c.name) == "missing" ? "missing file " : "");
        EXPECT_EQ(stitched.error(), prefix + path + c.problem) << c.name;
        EXPECT_EQ(scratch.read("full.ppm"), "the previous image") << c.name;
        EXPECT_TRUE(strays().empty()) << c.name;
        std::filesystem::remove_all(scratch.path() / "tiles");
    }
}

TEST_F(StitchTest, EmptyTilesMustBeThereToo) {
    write_tiles(grid_manifest(3, 2, {5, 1}));
    // Every pixel of the image is still available without this tile, so the failure shows that
    // each listed file must exist, not merely each pixel.
    std::filesystem::remove(scratch.file("tiles/tile-0.ppm"));  // x 0..0: no pixels
    const auto stitched = stitch();
    ASSERT_FALSE(stitched);
    EXPECT_EQ(stitched.error(), "tile 0 (x 0..0, y 0..2): missing file " +
                                    scratch.file("tiles/tile-0.ppm") +
                                    ": No such file or directory (os error 2)");
}

TEST_F(StitchTest, OneLinePerBadTile) {
    write_tiles(grid_manifest(10, 7, {3, 2}));
    std::filesystem::remove(scratch.file("tiles/tile-1.ppm"));
    // This file is a correct header of 11 bytes with no pixels. Tile 5 is 4x4, so 11 + 48 = 59
    // bytes are expected.
    scratch.write("tiles/tile-5.ppm", "P6\n4 4\n255\n");
    const auto stitched = stitch();
    ASSERT_FALSE(stitched);
    // Checking goes on after the first bad tile. The lines come in tile order, with a newline
    // between them and none at the end.
    EXPECT_EQ(stitched.error(),
              "tile 1 (x 3..6, y 0..3): missing file " + scratch.file("tiles/tile-1.ppm") +
                  ": No such file or directory (os error 2)\n"
                  "tile 5 (x 6..10, y 3..7): " +
                  scratch.file("tiles/tile-5.ppm") + " is truncated: 11 bytes, expected 59");
    EXPECT_FALSE(scratch.exists("full.ppm"));
}

TEST_F(StitchTest, AManifestThatDoesNotCoverTheImage) {
    Manifest manifest = grid_manifest(10, 7, {3, 2});
    write_tiles(manifest);
    manifest.tiles[3].window.y_start = 4;  // leaves row 3 of x 0..3 uncovered
    // The tile files stay as they were; only the manifest on disk changes. Tile 3's image no
    // longer fits its window, yet the error reported is the gap in the manifest.
    write_manifest(manifest);
    const auto stitched = stitch();
    ASSERT_FALSE(stitched);
    EXPECT_EQ(stitched.error(), scratch.file("tiles/manifest.json") +
                                    ": the tiles do not cover the image exactly: no tile "
                                    "covers x 0..3, y 3..4");
    EXPECT_FALSE(scratch.exists("full.ppm"));
}

TEST_F(StitchTest, AnUnreadableOrBrokenManifest) {
    // Nothing has been written yet, so the manifest is absent.
    auto stitched = stitch();
    ASSERT_FALSE(stitched);
    EXPECT_EQ(stitched.error(), "cannot read " + scratch.file("tiles/manifest.json") +
                                    ": No such file or directory (os error 2)");
    // This is valid JSON, so the failure comes from the schema value, a number where one of two
    // names is required.
    scratch.write("tiles/manifest.json", "{\"schema\": 1}");
    stitched = stitch();
    ASSERT_FALSE(stitched);
    EXPECT_EQ(stitched.error(),
              scratch.file("tiles/manifest.json") +
                  ": \"schema\" must be \"tavelorn.tiles-manifest.v3\" or the older "
                  "\"tavelorn.tiles-manifest.v2\"");
}

TEST_F(StitchTest, AnOutputThatCannotBeWrittenLeavesNothingBehind) {
    write_tiles(grid_manifest(4, 3, {2, 1}));
    // The tiles are good and only the output path is blocked. strays skips this directory by its
    // name, so anything it finds was left by the failed write.
    std::filesystem::create_directory(scratch.file("full.ppm"));
    const auto stitched = stitch();
    ASSERT_FALSE(stitched);
    EXPECT_EQ(stitched.error(),
              "cannot write " + scratch.file("full.ppm") + ": Is a directory (os error 21)");
    EXPECT_TRUE(strays().empty());
}

// A tile read while stitching must have the hash its run recorded: a tile swapped after
// it was judged done (same size, other bytes) never reaches the output.
TEST_F(StitchTest, ATileWithoutItsRecordedHashIsNotStitched) {
    const Manifest manifest = grid_manifest(10, 7, {2, 2});
    write_tiles(manifest);
    // One entry per tile in the order of manifest.tiles, as the hashes carry no tile number of
    // their own.
    std::vector<std::optional<std::string>> hashes;
    for (const ManifestTile& tile : manifest.tiles) {
        const std::string bytes = scratch.read("tiles/" + tile.output);
        Sha256 hash;
        hash.update(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        hashes.push_back(hash.hex_digest());
    }
    const std::string manifest_path = scratch.file("tiles/manifest.json");
    // With the right hashes the stitch must succeed first; the later failure can then be put down
    // to the changed byte.
    ASSERT_TRUE(stitch_tiles(manifest, manifest_path, scratch.file("full.ppm"), hashes));
    EXPECT_TRUE(scratch.read("full.ppm") == full_pattern_ppm(10, 7));
    std::filesystem::remove(scratch.file("full.ppm"));

    // The last byte of tile 2 changed: same size, same header.
    const std::string tile_path = "tiles/" + manifest.tiles[2].output;
    std::string bytes = scratch.read(tile_path);
    // Flipping the lowest bit always gives a different byte, whatever the pattern holds there.
    // Size and header still fit, so only the hash can tell the tiles apart.
    bytes.back() = static_cast<char>(bytes.back() ^ 1);
    scratch.write(tile_path, bytes);
    const auto stitched =
        stitch_tiles(manifest, manifest_path, scratch.file("full.ppm"), hashes);
    ASSERT_FALSE(stitched);
    EXPECT_EQ(stitched.error(), "tile 2 (x 0..5, y 3..7): " + scratch.file(tile_path) +
                                    " is not the image its run recorded");
    EXPECT_TRUE(strays().empty());
    // Without recorded hashes the same tiles stitch, as tiles rendered without the wrapper.
    EXPECT_TRUE(stitch_tiles(manifest, manifest_path, scratch.file("full.ppm")));
}

}  // namespace
}  // namespace tavelorn
