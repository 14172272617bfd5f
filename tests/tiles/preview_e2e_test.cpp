// stitch --partial and watch --preview: the tiles done so far, the missing ones marked.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tiles/tiles_e2e_harness.h"

namespace tavelorn::testing {
namespace {

// The size of the image that the harness's scene renders to. expect_preview computes pixel offsets
// from these and compares the header byte for byte, so the three constants must change together
// with that size.
constexpr std::size_t kWidth = 41;
constexpr std::size_t kHeight = 31;
const std::string kPpmHeader = "P6\n41 31\n255\n";

class PreviewEndToEndTest : public TilesEndToEndTest {
  protected:
    // Half-open on both axes, so neighbouring tiles share an edge value but no pixel, and a window
    // with equal start and end contains nothing.
    struct Window {
        std::size_t x_start, x_end, y_start, y_end;
        bool contains(std::size_t x, std::size_t y) const {
            return x >= x_start && x < x_end && y >= y_start && y < y_end;
        }
    };

    // Reads the manifest on disk at each call, so a plan must have been made first. The order of
    // its tiles array is kept, which lets expect_preview use a tile number as an index.
    std::vector<Window> windows() const {
        const auto document =
            nlohmann::json::parse(scratch.read(std::string(kTileDirectory) + "/manifest.json"));
        std::vector<Window> result;
        for (const auto& tile : document["tiles"]) {
            result.push_back({tile["x_start"], tile["x_end"], tile["y_start"], tile["y_end"]});
        }
        return result;
    }

    // Returns void because ASSERT_EQ needs it. A failed assertion leaves only this helper, and the
    // calling test goes on.
    void render_tile(int tile) const {
        const ProcessResult ran = tiles({"render", manifest(), "--tile", std::to_string(tile)});
        ASSERT_EQ(ran.exit_status, 0) << ran.standard_error;
    }

    // Every pixel of a tile in done equals the full render's; every other one is the
    // documented mark: grey 32 where (x / 8 + y / 8) is even, else 80.
    void expect_preview(const std::string& preview, const std::vector<int>& done) const {
        const std::string full = full_render();
        // Checked before the loop because the offsets below rely on it: 13 header bytes and 41 *
        // 31 * 3 = 3813 pixel bytes make 3826.
        ASSERT_EQ(preview.size(), kPpmHeader.size() + kWidth * kHeight * 3);
        ASSERT_EQ(preview.substr(0, kPpmHeader.size()), kPpmHeader);
        const auto tile_windows = windows();
        int wrong = 0;
        for (std::size_t y = 0; y < kHeight; ++y) {
            for (std::size_t x = 0; x < kWidth; ++x) {
                bool is_done = false;
                for (const int tile : done) is_done |= tile_windows.at(tile).contains(x, y);
                // Three bytes per pixel, row by row, after the header: pixel 1,1 starts at 13 +
                // (41 + 1) * 3 = 139.
                const std::size_t at = kPpmHeader.size() + (y * kWidth + x) * 3;
                // The marks form a checkerboard of 8x8 squares: pixel 9,0 gives 1 + 0, odd, so 80,
                // and pixel 9,8 gives 1 + 1, even, so 32.
                const char mark = (x / 8 + y / 8) % 2 == 0 ? 32 : 80;
                const std::string expected =
                    is_done ? full.substr(at, 3) : std::string(3, mark);
                // The count rises only on a mismatch, since && skips it otherwise. The first five
                // wrong pixels are named and the rest only counted, which keeps a wholly wrong
                // preview from flooding the log.
                if (preview.substr(at, 3) != expected && ++wrong <= 5) {
                    ADD_FAILURE() << "pixel " << x << "," << y
                                  << (is_done ? " of a done tile" : " of a missing tile");
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }

    std::string stitch_record() const { return std::string(kTileDirectory) + "/stitched.json"; }
};

// Tiles 0 and 3 are opposite corners of the 2x2 grid, so each row and column of tiles has one done
// and one missing. Missing tiles do not fail the command: it exits with 0, names them on standard
// error in tile order, and keeps standard output to the summary line.
TEST_F(PreviewEndToEndTest, PartialStitchShowsTheDoneTilesAndMarksTheOthers) {
    plan("2x2");
    render_tile(0);
    render_tile(3);
    const ProcessResult preview =
        tiles({"stitch", manifest(), "--partial", "-o", scratch.file("preview.ppm")});
    ASSERT_EQ(preview.exit_status, 0) << preview.standard_error;
    EXPECT_EQ(preview.standard_output,
              "wrote " + scratch.file("preview.ppm") + ": 41x31 PPM preview of 2 of 4 tiles\n");
    const auto missing = lines_of(preview.standard_error);
    ASSERT_EQ(missing.size(), 2u) << preview.standard_error;
    EXPECT_TRUE(missing[0].starts_with("tavelorn-tiles: tile 1 ")) << missing[0];
    EXPECT_TRUE(missing[1].starts_with("tavelorn-tiles: tile 2 ")) << missing[1];
    expect_preview(scratch.read("preview.ppm"), {0, 3});
    EXPECT_FALSE(scratch.exists(stitch_record()));

    // A PNG preview by the name, as stitch writes PNG.
    const ProcessResult png =
        tiles({"stitch", manifest(), "--partial", "-o", scratch.file("preview.png")});
    ASSERT_EQ(png.exit_status, 0) << png.standard_error;
    // Compares the eight bytes of the PNG signature, which tells the format but not the pixels.
    EXPECT_EQ(scratch.read("preview.png").substr(0, 8), "\x89PNG\r\n\x1a\n");

    // Once all are done the preview is the full image, and still no stitch is recorded.
    render_tile(1);
    render_tile(2);
    // Writes over the preview of two tiles made above, so this also shows that an existing preview
    // is replaced.
    const ProcessResult whole =
        tiles({"stitch", manifest(), "--partial", "-o", scratch.file("preview.ppm")});
    ASSERT_EQ(whole.exit_status, 0) << whole.standard_error;
    EXPECT_EQ(whole.standard_error, "");
    EXPECT_EQ(scratch.read("preview.ppm"), full_render());
    EXPECT_FALSE(scratch.exists(stitch_record()));
}

TEST_F(PreviewEndToEndTest, RefusesThePlansOwnFilesAndAChangedScene) {
    render_tiles(plan("2x2"));
    // This full stitch has to come before the refused cases: it is what makes full.png the plan's
    // stitched image.
    const ProcessResult stitched =
        tiles({"stitch", manifest(), "-o", scratch.file("full.png")});
    ASSERT_EQ(stitched.exit_status, 0) << stitched.standard_error;
    const std::string final_image = scratch.read("full.png");

    struct Case {
        std::string output;
        std::string error;
    };
    const std::vector<Case> cases = {
        {scratch.file("full.png"), "it is the plan's stitched image"},
        {manifest(), "it is the plan's manifest"},
        {tile_file(2, ".ppm"), "it is tile 2"},
    };
    for (const Case& refused : cases) {
        const ProcessResult preview =
            tiles({"stitch", manifest(), "--partial", "-o", refused.output});
        EXPECT_EQ(preview.exit_status, 2) << refused.output;
        EXPECT_NE(preview.standard_error.find("refusing to write the preview to " +
                                              refused.output + ": " + refused.error),
                  std::string::npos)
            << preview.standard_error;
        // The same output must be refused by watch in the same words, so the two error texts are
        // compared whole. With --once the command ends by itself.
        const ProcessResult watched =
            tiles({"watch", manifest(), "--once", "--preview", refused.output});
        EXPECT_EQ(watched.exit_status, 2) << refused.output;
        EXPECT_EQ(watched.standard_error, preview.standard_error);
    }
    EXPECT_EQ(scratch.read("full.png"), final_image);

    // One more sphere makes the scene differ from the one that was planned. The preview is then
    // refused although all tiles are rendered.
    scratch.write("scene.cfg", std::string(kScene) + "sphere = { x = 4 radius = 0.2 }\n");
    const ProcessResult changed =
        tiles({"stitch", manifest(), "--partial", "-o", scratch.file("preview.ppm")});
    EXPECT_EQ(changed.exit_status, 2);
    EXPECT_NE(changed.standard_error.find("scene.cfg"), std::string::npos)
        << changed.standard_error;
    // Nothing earlier in this test wrote preview.ppm, so its absence shows that the refused
    // command left no output.
    EXPECT_FALSE(scratch.exists("preview.ppm"));
}

TEST_F(PreviewEndToEndTest, WatchKeepsAPreviewAsStitchPartialWritesIt) {
    plan("2x2");
    render_tile(1);
    // With tiles still missing, watch --once exits with 1 but has written its preview all the
    // same.
    const ProcessResult once =
        tiles({"watch", manifest(), "--once", "--preview", scratch.file("watched.ppm")});
    EXPECT_EQ(once.exit_status, 1) << once.standard_error;
    EXPECT_EQ(lines_of(once.standard_output).size(), 1u) << once.standard_output;
    const ProcessResult stitched =
        tiles({"stitch", manifest(), "--partial", "-o", scratch.file("stitched.ppm")});
    ASSERT_EQ(stitched.exit_status, 0) << stitched.standard_error;
    EXPECT_EQ(scratch.read("watched.ppm"), scratch.read("stitched.ppm"));
    expect_preview(scratch.read("watched.ppm"), {1});

    // A watch while the other tiles render ends with the whole image as its preview,
    // however rarely it refreshes.
    const ProcessResult watched =
        run("/bin/sh",
            {"-c",
             "\"$0\" watch \"$1\" --interval 0.1 --preview watched.ppm --preview-every 600 "
             "> watch.log & watcher=$!; "
             "for tile in 0 2 3; do \"$0\" render \"$1\" --tile $tile || exit 3; done; "
             "wait $watcher",
             kTiles, manifest()});
    ASSERT_EQ(watched.exit_status, 0) << watched.standard_error;
    // watched.ppm still held the one-tile preview when this watch began, so equality with the full
    // render means it was written again at the end, not left to the 600 second refresh.
    EXPECT_EQ(scratch.read("watched.ppm"), full_render());
    EXPECT_FALSE(scratch.exists(stitch_record()));
}

// A progress file of one render can be watched but lists no tiles to assemble, so --preview is
// refused with 2 even though that render has finished.
TEST_F(PreviewEndToEndTest, WatchRefusesAPreviewOfASingleRender) {
    const ProcessResult rendered =
        run(kRenderer, {"scene.cfg", "-o", "full.ppm", "--progress-file", "progress.json"});
    ASSERT_EQ(rendered.exit_status, 0) << rendered.standard_error;
    const ProcessResult watched =
        tiles({"watch", scratch.file("progress.json"), "--once", "--preview", "p.ppm"});
    EXPECT_EQ(watched.exit_status, 2);
    EXPECT_NE(watched.standard_error.find("--preview needs a tiles manifest"),
              std::string::npos)
        << watched.standard_error;
}

}  // namespace
}  // namespace tavelorn::testing
