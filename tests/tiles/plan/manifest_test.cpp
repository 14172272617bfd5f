/*
 * Checks that a tile plan survives being written as a manifest and read back, and that altered
 * manifests are refused with an exact message. A plan can be read in two ways: whole, with its
 * tile list, or by its head, from which planned_tile works out a tile using the grid and the
 * frames. Much of the testing holds these two ways against each other, since they have to agree on
 * windows, names and frames. Tests that need a bad manifest format a good one and swap a piece of
 * its text.
 */
#include "tiles/plan/manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "support/scratch_directory.h"
#include "tiles/commands/plan.h"
#include "tiles/tile_images.h"

namespace tavelorn {
namespace {

using testing::grid_manifest;

// Compares the scene, the image size and the tiles, and leaves the other members to the callers.
// The ASSERT on the sizes leaves this helper before the loop could index past the end of b, but it
// does not end the calling test.
void expect_same(const Manifest& a, const Manifest& b) {
    EXPECT_EQ(a.scene, b.scene);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    ASSERT_EQ(a.tiles.size(), b.tiles.size());
    for (std::size_t i = 0; i < a.tiles.size(); ++i) {
        EXPECT_EQ(a.tiles[i].index, b.tiles[i].index);
        EXPECT_EQ(a.tiles[i].window, b.tiles[i].window);
        EXPECT_EQ(a.tiles[i].output, b.tiles[i].output);
        EXPECT_EQ(a.tiles[i].progress, b.tiles[i].progress);
    }
}

TEST(FormatManifest, RecordsThePlanAndItsScene) {
    Manifest manifest = grid_manifest(10, 7, {2, 1});
    manifest.threads = 3;
    // The text is compared whole, so member order, indentation and the final newline are all part
    // of the format. The plan has no grid, so no "grid" member is written. Windows end one past
    // their last pixel: 10 pixels in two columns give 0..5 and 5..10.
    EXPECT_EQ(format_manifest(manifest),
              "{\n"
              "  \"schema\": \"tavelorn.tiles-manifest.v2\",\n"
              "  \"version\": \"0.6.0\",\n"
              "  \"plan_id\": \"0123456789abcdef\",\n"
              "  \"scene\": \"/scenes/test.cfg\",\n"
              "  \"scene_size\": 3,\n"
              "  \"scene_sha256\": "
              "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\",\n"
              "  \"renderer\": \"tavelorn-raytracer\",\n"
              "  \"threads\": 3,\n"
              "  \"width\": 10,\n"
              "  \"height\": 7,\n"
              "  \"tiles\": [\n"
              "    {\n"
              "      \"index\": 0,\n"
              "      \"x_start\": 0,\n"
              "      \"x_end\": 5,\n"
              "      \"y_start\": 0,\n"
              "      \"y_end\": 7,\n"
              "      \"output\": \"tile-0.ppm\",\n"
              "      \"progress\": \"tile-0.progress.json\"\n"
              "    },\n"
              "    {\n"
              "      \"index\": 1,\n"
              "      \"x_start\": 5,\n"
              "      \"x_end\": 10,\n"
              "      \"y_start\": 0,\n"
              "      \"y_end\": 7,\n"
              "      \"output\": \"tile-1.ppm\",\n"
              "      \"progress\": \"tile-1.progress.json\"\n"
              "    }\n"
              "  ]\n"
              "}\n");
}

TEST(ParseManifest, ReadsBackWhatWasWritten) {
    // The width is the largest 64-bit count, which a detour through a double would round. The
    // scene and output names carry quotes, a newline, a space and UTF-8 to put the string escaping
    // to the test as well.
    Manifest manifest = grid_manifest(18446744073709551615u, 7, {3, 2});
    manifest.scene = "/scenes/it's \"odd\"\n\xC3\xA9.cfg";
    manifest.tiles[4].output = "/abs/with space/t'4.ppm";
    const auto parsed = parse_manifest(format_manifest(manifest));
    ASSERT_TRUE(parsed) << parsed.error();
    expect_same(*parsed, manifest);
    EXPECT_EQ(parsed->plan_id, manifest.plan_id);
    EXPECT_EQ(parsed->scene_sha256, manifest.scene_sha256);
    // An unset thread count is written as null and has to come back as unset, not as 0.
    EXPECT_EQ(parsed->threads, std::nullopt);
}

// A valid one-tile manifest with one member's text replaced.
std::string manifest_with(const std::string& member, const std::string& replacement) {
    std::string text = format_manifest(grid_manifest(4, 3, {1, 1}));
    const std::size_t at = text.find(member);
    // A failed EXPECT does not leave the function. If the member is not found, the replace below
    // gets npos as its position and throws std::out_of_range, so a stale member text cannot slip
    // by as an unchanged manifest.
    EXPECT_NE(at, std::string::npos) << member;
    return text.replace(at, member.size(), replacement);
}

TEST(ParseManifest, RejectsWhatItDidNotWrite) {
    struct Case {
        std::string text;
        const char* error;
    };
    const Case kCases[] = {
        {"[]", "not a JSON object"},
        {"{", "not valid JSON"},
        {manifest_with("tiles-manifest.v2", "tiles-manifest.v1"),
         "\"schema\" must be \"tavelorn.tiles-manifest.v3\" or the older "
         "\"tavelorn.tiles-manifest.v2\""},
        {manifest_with("\"plan_id\": \"0123456789abcdef\",", ""), "missing member \"plan_id\""},
        {manifest_with("\"threads\": null", "\"threads\": -1"),
         "\"threads\" must be null or a count"},
        {manifest_with("\"width\": 4,", ""), "missing member \"width\""},
        {manifest_with("\"width\": 4,", "\"width\": 4, \"depth\": 1,"),
         "unknown member \"depth\""},
        {manifest_with("\"width\": 4", "\"width\": 4.5"),
         "\"width\" must be an integer from 0 to 18446744073709551615"},
        {manifest_with("\"scene\": \"/scenes/test.cfg\"", "\"scene\": 3"),
         "\"scene\" must be a non-empty string"},
        {manifest_with("\"index\": 0,", ""), "tiles[0]: missing member \"index\""},
        {manifest_with("\"index\": 0", "\"index\": 1"), "tiles[0]: \"index\" is 1, expected 0"},
        {manifest_with("\"x_end\": 4", "\"x_end\": 5"),
         "tiles[0]: window x 0..5, y 0..3 is not inside the 4x3 image"},
        {manifest_with("\"y_start\": 0", "\"y_start\": 4"),
         "tiles[0]: window x 0..4, y 4..3 is not inside the 4x3 image"},
        {manifest_with("\"output\": \"tile-0.ppm\"", "\"output\": \"\""),
         "tiles[0]: \"output\" must be a non-empty string"},
        {manifest_with("\"progress\": \"tile-0.progress.json\"", "\"progress\": \"a\\u0000b\""),
         "tiles[0]: \"progress\" must be a non-empty string"},
        {manifest_with("\"progress\": \"tile-0.progress.json\"",
                       "\"progress\": \"p\", \"extra\": 1"),
         "tiles[0]: unknown member \"extra\""},
    };
    for (const Case& c : kCases) {
        const auto parsed = parse_manifest(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}

TEST(ParseManifest, NeedsAtLeastOneTile) {
    Manifest manifest = grid_manifest(4, 3, {1, 1});
    // Formatting does not mind an empty list; the refusal comes from the parser.
    manifest.tiles.clear();
    EXPECT_EQ(parse_manifest(format_manifest(manifest)).error(),
              "\"tiles\" must be a non-empty array");
}

// A manifest as plan writes it for a grid.
Manifest gridded_manifest(std::uint64_t width, std::uint64_t height, TileGrid grid) {
    // The single tile that comes with the base manifest is dropped again. The grid has to be set
    // before the loop, because planned_tile cuts the windows from it. The names it gives also
    // carry the plan id, as in tile-1.0123456789abcdef.ppm, unlike the plain tile-1.ppm of
    // grid_manifest.
    Manifest manifest = grid_manifest(width, height, {1, 1});
    manifest.grid = grid;
    manifest.tiles.clear();
    for (std::uint64_t i = 0; i < grid.columns * grid.rows; ++i) {
        manifest.tiles.push_back(planned_tile(manifest, i));
    }
    return manifest;
}

// An image size and the grid to cut it into; the name becomes part of the test's name.
struct GridCase {
    const char* name;
    std::uint64_t width;
    std::uint64_t height;
    TileGrid grid;
};

class TaskView : public ::testing::TestWithParam<GridCase> {};

// The task wrapper reads the head of a planned manifest and makes tile N from the grid;
// that tile must be the one every other reader finds in the list.
TEST_P(TaskView, EveryTileFromTheGridIsTheListedOne) {
    const GridCase& c = GetParam();
    testing::ScratchDirectory scratch;
    scratch.write("scene.cfg", "camera = { width = " + std::to_string(c.width) +
                                   " height = " + std::to_string(c.height) + " }\n");
    PlanOptions options;
    options.scene_path = scratch.file("scene.cfg");
    options.grid = c.grid;
    options.output_dir = scratch.file("plan");
    options.format = PlanFormat::kCount;
    options.renderer = "tavelorn-raytracer";
    const auto planned = plan_tiles(options);
    ASSERT_TRUE(planned) << planned.error();
    // The text returned by plan_tiles is not looked at here: both readers work from the manifest
    // that planning left in the output directory.
    const std::string path = scratch.file("plan/manifest.json");

    const auto full = read_manifest(path);
    ASSERT_TRUE(full) << full.error();
    const auto head = read_manifest_head(path);
    ASSERT_TRUE(head) << head.error();
    // An empty list shows that the head was read without its tiles, so the tiles made from it
    // below can come only from the grid.
    EXPECT_TRUE(head->tiles.empty());
    ASSERT_EQ(head->grid, c.grid);
    EXPECT_EQ(head->plan_id, full->plan_id);
    EXPECT_EQ(head->scene, full->scene);
    EXPECT_EQ(head->renderer, full->renderer);
    EXPECT_EQ(head->threads, full->threads);
    EXPECT_EQ(head->width, c.width);
    EXPECT_EQ(head->height, c.height);

    // The windows computed directly from the sizes are a third source. Without them, a mistake
    // shared by the written list and planned_tile would go unnoticed.
    const auto windows = plan_tile_windows(c.width, c.height, c.grid);
    ASSERT_EQ(full->tiles.size(), windows.size());
    for (std::uint64_t i = 0; i < windows.size(); ++i) {
        const ManifestTile tile = planned_tile(*head, i);
        const ManifestTile& listed = full->tiles[i];
        EXPECT_EQ(tile.index, listed.index) << i;
        EXPECT_EQ(tile.window, listed.window) << i;
        // The name check after this follows the tile count: the 7x5 grid has 35 tiles, the largest
        // index is 34, and so tile 3 is named tile-03, while a single tile stays tile-0.
        EXPECT_EQ(tile.window, windows[i]) << i;
        EXPECT_EQ(tile.output, listed.output) << i;
        // Zero padded to the largest index, so that the names sort as the tiles do.
        EXPECT_EQ(tile.output, "tile-" + zero_padded(i, decimal_digits(windows.size() - 1)) +
                                   "." + full->plan_id + ".ppm");
        EXPECT_EQ(tile.progress, listed.progress) << i;
    }
}

// The sizes cover remainders and grids finer than the image. A 5x4 grid on 3x2 pixels still has to
// keep its 20 tiles, since the head must report the grid that was asked for and not one cut down
// to the pixels.
INSTANTIATE_TEST_SUITE_P(Grids, TaskView,
                         ::testing::Values(GridCase{"OneTile", 7, 5, {1, 1}},
                                           GridCase{"Columns", 10, 7, {3, 1}},
                                           GridCase{"Rows", 10, 7, {1, 4}},
                                           GridCase{"Uneven", 641, 479, {7, 5}},
                                           GridCase{"MoreTilesThanPixels", 3, 2, {5, 4}},
                                           GridCase{"MoreColumnsThanPixels", 2, 9, {6, 2}}),
                         [](const ::testing::TestParamInfo<GridCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they have to differ within the suite.
                             return std::string(info.param.name);
                         });

TEST(ReadManifestHead, LeavesTheTileListUnread) {
    testing::ScratchDirectory scratch;
    // The 9 added to the position below keeps the seven characters of "tiles" with its quotes, and
    // the colon and space after it, so the broken text stands just where the list would begin.
    const std::string text = format_manifest(gridded_manifest(8, 6, {2, 3}));
    // Whatever follows "tiles" is never looked at.
    const std::string cut = text.substr(0, text.find("\"tiles\"") + 9) + "[ broken";
    const std::string path = scratch.write("manifest.json", cut);
    const auto head = read_manifest_head(path);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->grid, (TileGrid{2, 3}));
    EXPECT_TRUE(head->tiles.empty());
    // The same file fails when it is read whole, which proves that the list is broken and that the
    // head's reader did not get that far.
    EXPECT_FALSE(read_manifest(path));
}

TEST(ReadManifestHead, AManifestWithoutGridIsReadWhole) {
    testing::ScratchDirectory scratch;
    const Manifest older = grid_manifest(8, 6, {2, 3});
    const std::string path = scratch.write("manifest.json", format_manifest(older));
    const auto head = read_manifest_head(path);
    ASSERT_TRUE(head) << head.error();
    // With no grid there is nothing to work the tiles out from, so here the head has to bring the
    // listed tiles along; its tile list is empty only when a grid can replace it.
    EXPECT_EQ(head->grid, std::nullopt);
    expect_same(*head, older);
}

// What the head holds is refused by the head's reader as by the whole manifest's, with the
// same message; what is wrong in the list only the whole reading sees.
TEST(ReadManifestHead, RefusesWhatTheWholeReadingRefuses) {
    const std::string good = format_manifest(gridded_manifest(4, 3, {2, 1}));
    // Works on a gridded manifest, unlike manifest_with. A member that is not found makes the
    // replace throw, so the table cannot hold an unchanged text.
    const auto with = [&](const std::string& member, const std::string& replacement) {
        std::string text = good;
        const std::size_t at = text.find(member);
        EXPECT_NE(at, std::string::npos) << member;
        return text.replace(at, member.size(), replacement);
    };
    // One message covers a zero count, a count of the wrong type, an extra member and too many
    // tiles.
    const std::string kBadGrid =
        "\"grid\" must be an object of two positive counts, \"columns\" and \"rows\", of at "
        "most 1000000 tiles in all";
    struct Case {
        std::string text;
        std::string error;
        bool head_sees_it;
    };
    // 1001 x 1000 is 1001000 tiles, just above the limit. A 3x1 grid is valid in itself and
    // contradicts only the two tiles listed, so the head's reader accepts it. The same goes for a
    // changed window or name: with 4 pixels in two columns the first tile must end at 2, and the
    // list alone says 1.
    const Case kCases[] = {
        {with("tiles-manifest.v2", "tiles-manifest.v1"),
         "\"schema\" must be \"tavelorn.tiles-manifest.v3\" or the older "
         "\"tavelorn.tiles-manifest.v2\"",
         true},
        {with("\"renderer\": \"tavelorn-raytracer\",", ""), "missing member \"renderer\"",
         true},
        {with("\"width\": 4,", "\"width\": 4, \"depth\": { \"a\": [1] },"),
         "unknown member \"depth\"", true},
        {with("\"height\": 3", "\"height\": -3"),
         "\"height\" must be an integer from 0 to 18446744073709551615", true},
        {with("\"columns\": 2", "\"columns\": 0"), kBadGrid, true},
        {with("\"columns\": 2", "\"columns\": [2]"), kBadGrid, true},
        {with("\"rows\": 1", "\"rows\": 1, \"depth\": 1"), kBadGrid, true},
        {with("\"columns\": 2,\n    \"rows\": 1", "\"columns\": 1001, \"rows\": 1000"),
         kBadGrid, true},
        {with("\"columns\": 2", "\"columns\": 3"),
         "the 3x1 \"grid\" does not have the 2 tiles listed", false},
        {with("\"x_end\": 2", "\"x_end\": 1"),
         "tiles[0]: differs from the tile the \"grid\" gives", false},
        {with("tile-1.0123456789abcdef.ppm", "tile-1.ppm"),
         "tiles[1]: differs from the tile the \"grid\" gives", false},
    };
    testing::ScratchDirectory scratch;
    for (const Case& c : kCases) {
        const std::string path = scratch.write("manifest.json", c.text);
        const auto whole = read_manifest(path);
        ASSERT_FALSE(whole) << c.text;
        // The file readers put the path before the message that describes the fault.
        EXPECT_EQ(whole.error(), path + ": " + c.error);
        const auto head = read_manifest_head(path);
        // An error in the list must leave the head readable. If the head's reader refused it too,
        // it would have read further than it needs to.
        EXPECT_EQ(head.has_value(), !c.head_sees_it) << c.text;
        if (!head) {
            EXPECT_EQ(head.error(), whole.error());
        }
    }
}

TEST(ClaimsToBeManifest, BySchemaEvenWhenBroken) {
    const std::string manifest = format_manifest(grid_manifest(4, 3, {1, 1}));
    EXPECT_TRUE(claims_to_be_manifest(manifest));
    // Half a manifest is no longer valid JSON, yet it still has to be recognised, so the answer
    // cannot depend on the text parsing. That allows a damaged manifest to be told apart from some
    // other file.
    EXPECT_TRUE(claims_to_be_manifest(manifest.substr(0, manifest.size() / 2)));
    EXPECT_FALSE(
        claims_to_be_manifest(R"({"schema":"tavelorn.task-progress.v1","phase":"rendering"})"));
    EXPECT_FALSE(claims_to_be_manifest(""));
    EXPECT_FALSE(claims_to_be_manifest("{\"schema\":\"tavelorn.task-prog"));
}

TEST(TileLabel, NamesTheIndexTheFrameAndTheWindow) {
    // The window's numbers are x start, x end, y start and y end. No frame is set here, and the
    // label then leaves out the frame part instead of showing frame 0.
    const ManifestTile single{5, {240, 480, 180, 360}, "tile-5.ppm", "tile-5.progress.json"};
    EXPECT_EQ(tile_label(single), "tile 5 (x 240..480, y 180..360)");
    ManifestTile framed = single;
    framed.frame = 2;
    EXPECT_EQ(tile_label(framed), "tile 5 of frame 2 (x 240..480, y 180..360)");
}

TEST(ResolveManifestPath, RelativeToTheManifestsDirectory) {
    struct Case {
        const char* manifest;
        const char* path;
        const char* resolved;
    };
    // A manifest path without a directory adds no "./" in front, and an absolute tile path is
    // taken as it is, whatever directory the manifest lies in.
    const Case kCases[] = {
        {"out/tiles/manifest.json", "tile-0.ppm", "out/tiles/tile-0.ppm"},
        {"/abs/manifest.json", "sub/tile-0.ppm", "/abs/sub/tile-0.ppm"},
        {"manifest.json", "tile-0.ppm", "tile-0.ppm"},
        {"out/manifest.json", "/elsewhere/tile-0.ppm", "/elsewhere/tile-0.ppm"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(resolve_manifest_path(c.manifest, c.path), c.resolved) << c.manifest;
    }
}

}  // namespace
}  // namespace tavelorn

namespace tavelorn {
namespace {

// A sequence planned from three scenes, as plan writes it.
class SequenceManifest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each scene ends in its own name, so the contents and hashes differ. The names are
        // equally long, so the sizes are the same and only the hash can tell the frames apart.
        for (const char* name : {"shot.0008.cfg", "shot.0009.cfg", "shot.0010.cfg"}) {
            scratch.write(name, std::string("camera = { width = 7 height = 5 }\n# ") + name);
        }
        PlanOptions options;
        options.scene_path = scratch.file("shot.%04d.cfg");
        options.frames = FrameRange{8, 10};
        options.grid = {2, 2};
        options.output_dir = scratch.file("plan");
        options.format = PlanFormat::kManifest;
        options.renderer = "tavelorn-raytracer";
        const auto planned = plan_tiles(options);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may rely on
        // text and path being set.
        ASSERT_TRUE(planned) << planned.error();
        text = *planned;
        path = scratch.file("plan/manifest.json");
    }

    testing::ScratchDirectory scratch;
    // The manifest as plan_tiles returned it; path names the one it wrote to disk.
    std::string text;
    std::string path;
};

TEST_F(SequenceManifest, TheHeadGivesEveryListedTileAndFrame) {
    const auto full = read_manifest(path);
    ASSERT_TRUE(full) << full.error();
    // Reading the file and formatting it again must give the very text that planning returned, so
    // nothing is lost or reordered on the way.
    EXPECT_EQ(format_manifest(*full), text);
    ASSERT_EQ(full->frames.size(), 3u);
    EXPECT_EQ(full->frames[2].number, 10u);
    EXPECT_EQ(full->frames[2].scene, scratch.file("shot.0010.cfg"));
    const auto head = read_manifest_head(path);
    ASSERT_TRUE(head) << head.error();
    EXPECT_TRUE(head->tiles.empty());
    EXPECT_EQ(head->frames, full->frames);
    ASSERT_EQ(plan_tile_count(*head), 12u);
    ASSERT_EQ(full->tiles.size(), 12u);
    for (std::uint64_t i = 0; i < 12; ++i) {
        const ManifestTile tile = planned_tile(*head, i);
        EXPECT_EQ(tile.window, full->tiles[i].window) << i;
        EXPECT_EQ(tile.output, full->tiles[i].output) << i;
        EXPECT_EQ(tile.frame, full->tiles[i].frame) << i;
        // Tiles are numbered through the whole sequence, frame by frame, with four to a frame.
        // Tile 5 belongs to frame 8 + 5 / 4 = 9 and is tile 1 within it.
        EXPECT_EQ(tile.frame, 8 + i / 4) << i;
    }
    // Frame numbers padded to the last frame's digits, tiles to the grid's last index.
    EXPECT_EQ(full->tiles[5].output, "frame-09.tile-1." + full->plan_id + ".ppm");
    // Tile 1 of the grid is the right one in the top row. The odd pixel goes to the later part: 7
    // columns split into 0..3 and 3..7, and 5 rows begin with 0..2.
    EXPECT_EQ(full->tiles[5].window, (TileWindow{3, 7, 0, 2}));

    // The second argument is a place in the frame list, not a frame number: 1 picks frame 9. The
    // result describes a single frame with that frame's scene, size and hash, but its tiles keep
    // their indices from the sequence, so they start at 1 x 4 = 4.
    const Manifest frame = frame_plan(*full, 1);
    EXPECT_EQ(frame.frame, 9u);
    EXPECT_EQ(frame.scene, scratch.file("shot.0009.cfg"));
    EXPECT_EQ(frame.scene_size, full->frames[1].scene_size);
    EXPECT_EQ(frame.scene_sha256, full->frames[1].scene_sha256);
    EXPECT_NE(frame.scene_sha256, full->frames[0].scene_sha256);
    EXPECT_EQ(frame.frame_stitch_record, "frame-09.stitched.json");
    ASSERT_EQ(frame.tiles.size(), 4u);
    EXPECT_EQ(frame.tiles.front().index, 4u);
    EXPECT_TRUE(frame.frames.empty());
}

TEST_F(SequenceManifest, RefusesWhatItDidNotWrite) {
    const auto with = [&](const std::string& member, const std::string& replacement) {
        std::string changed = text;
        const std::size_t at = changed.find(member);
        EXPECT_NE(at, std::string::npos) << member;
        return changed.replace(at, member.size(), replacement);
    };
    struct Case {
        std::string text;
        std::string error;
    };
    // "frames" is unknown under the older schema, so changing the schema alone is enough to be
    // refused. Frame numbers must strictly rise, hence a second 8 fails. The last case gives 2 x 1
    // x 3 = 6 tiles against the 12 listed.
    const Case kCases[] = {
        {with("tiles-manifest.v3", "tiles-manifest.v2"), "unknown member \"frames\""},
        {with("\"threads\": null,", "\"threads\": null, \"scene_size\": 3,"),
         "\"scene_size\" belongs to each frame of a sequence, not to it"},
        {with("\"frame\": 9,", "\"frame\": 8,"),
         "frames[1]: \"frame\" must be above the frame before it"},
        {with("\"frame\": 9,", "\"frame\": 9, \"camera\": 1,"),
         "frames[1]: unknown member \"camera\""},
        {with("\"frame\": 9,", ""), "frames[1]: missing member \"frame\""},
        {with("\"grid\": {\n    \"columns\": 2,\n    \"rows\": 2\n  },", ""),
         "a frame sequence needs its \"grid\""},
        {with("\"rows\": 2", "\"rows\": 1"),
         "the 2x1 \"grid\" of 3 frames does not have the 12 tiles listed"},
    };
    for (const Case& c : kCases) {
        const auto parsed = parse_manifest(c.text);
        ASSERT_FALSE(parsed) << c.error;
        EXPECT_EQ(parsed.error(), c.error);
    }
}

// A plan made before the padding keeps its names, and is written back byte for byte.
TEST(ReadManifestHead, AnUnpaddedPlanKeepsItsNames) {
    Manifest older = grid_manifest(8, 6, {1, 1});
    // The grid replaces the single tile's plan before the loop, and padding stays off, so the
    // twelve names run from tile-0 to tile-11 without leading zeros.
    older.grid = TileGrid{4, 3};
    older.tiles.clear();
    for (std::uint64_t i = 0; i < 12; ++i) older.tiles.push_back(planned_tile(older, i));
    const std::string text = format_manifest(older);
    EXPECT_NE(text.find("\"schema\": \"tavelorn.tiles-manifest.v2\""), std::string::npos);
    EXPECT_NE(text.find("\"tile-5.0123456789abcdef.ppm\""), std::string::npos);
    const auto parsed = parse_manifest(text);
    ASSERT_TRUE(parsed) << parsed.error();
    // The older schema is what keeps padding off after reading. If it were switched on here, the
    // names worked out from the grid would no longer match those listed.
    EXPECT_FALSE(parsed->padded_names);
    EXPECT_EQ(format_manifest(*parsed), text);
    testing::ScratchDirectory scratch;
    const auto head = read_manifest_head(scratch.write("manifest.json", text));
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(planned_tile(*head, 5).output, "tile-5.0123456789abcdef.ppm");
    // The same plan made now pads to the two digits of tile 11.
    Manifest newer = *head;
    newer.padded_names = true;
    EXPECT_EQ(planned_tile(newer, 5).output, "tile-05.0123456789abcdef.ppm");
}

// A thousand frames fill more than the first read of the head; the list stays unread.
TEST(ReadManifestHead, ALongFrameListIsReadUpToTheTiles) {
    Manifest manifest = grid_manifest(4, 3, {1, 1});
    manifest.padded_names = true;
    manifest.grid = TileGrid{2, 1};
    manifest.scene = "/scenes/shot.%04d.cfg";
    for (std::uint64_t n = 1; n <= 1000; ++n) {
        manifest.frames.push_back(ManifestFrame{n, "/scenes/shot." + zero_padded(n, 4) + ".cfg",
                                                3, manifest.scene_sha256});
    }
    manifest.tiles.clear();
    for (std::uint64_t i = 0; i < plan_tile_count(manifest); ++i) {
        manifest.tiles.push_back(planned_tile(manifest, i));
    }
    const std::string text = format_manifest(manifest);
    // Guards the test's own premise: the list must start beyond 64 KiB. The 64 hash digits of a
    // thousand frames alone come to 64000 bytes, and the names and paths take it past 65536.
    ASSERT_GT(text.find("\"tiles\""), std::size_t{64 * 1024});
    testing::ScratchDirectory scratch;
    const std::string path =
        scratch.write("manifest.json", text.substr(0, text.find("\"tiles\"") + 9) + "[ broken");
    const auto head = read_manifest_head(path);
    ASSERT_TRUE(head) << head.error();
    EXPECT_EQ(head->frames, manifest.frames);
    EXPECT_TRUE(head->tiles.empty());
    // Two tiles to a frame make 2000 in all, so the last is 1999: 1999 / 2 = 999 is the place of
    // frame 1000, and the remainder 1 is its second tile.
    EXPECT_EQ(planned_tile(*head, 1999).output, "frame-1000.tile-1.0123456789abcdef.ppm");
}

}  // namespace
}  // namespace tavelorn
