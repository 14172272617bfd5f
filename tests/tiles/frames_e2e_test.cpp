// A frame sequence: one plan over the scenes of several frames, rendered by the task
// wrapper and stitched into one picture per frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tiles/tiles_e2e_harness.h"

namespace tavelorn::testing {
namespace {

// Frames are numbered from 1 to this. The tests also spell the range 1-3 and the tile counts 3, 6,
// 12 and 36 out, so a change here has to be carried into them.
constexpr int kFrames = 3;

// The scene of frame n: the red sphere moves from frame to frame.
std::string frame_scene(int n) {
    // The sphere's y is -1, 0 and 1 for frames 1 to 3, so the pictures differ. The odd 41x31 size
    // makes tiles of unequal size: two columns are 20 and 21 pixels wide, two rows 15 and 16 high.
    return "camera = { width = 41 height = 31 }\n"
           "sphere = { x = 5 y = " +
           std::to_string(n - 2) +
           " radius = 1 r = 230 g = 60 b = 60 }\n"
           "plane = { z = -1 }\n"
           "point = { x = -2 z = 4 intensity = 300 }\n";
}

std::string frame_name(int n) { return "shot.000" + std::to_string(n) + ".cfg"; }

// Puts the frame scenes into the scratch directory and wraps the steps the tests share: plan,
// render by tiles, and a render of the whole frame to compare with. Relative names given to the
// programs, such as out.%04d.ppm, are read back through scratch.
class FramesEndToEndTest : public TilesEndToEndTest {
  protected:
    void SetUp() override {
        TilesEndToEndTest::SetUp();
        for (int n = 1; n <= kFrames; ++n) scratch.write(frame_name(n), frame_scene(n));
    }

    // Plans frames 1-3 of shot.%04d.cfg into kTileDirectory; returns the tile count.
    std::string plan_frames(const std::string& grid) const {
        // With --format count the output is the number of tiles and a newline, which callers
        // compare as text. The checks are EXPECT because ASSERT returns without a value and cannot
        // be used in a function that returns one.
        const ProcessResult planned =
            tiles({"plan", "shot.%04d.cfg", "--frames", "1-3", "--tiles", grid, "--output-dir",
                   kTileDirectory, "--format", "count"});
        EXPECT_EQ(planned.exit_status, 0) << planned.standard_error;
        EXPECT_EQ(planned.standard_error, "");
        return planned.standard_output;
    }

    // A failed ASSERT leaves only this helper, not the test that called it, so the caller's later
    // checks still run and may fail as a consequence.
    void render(const std::vector<std::string>& selection) const {
        std::vector<std::string> args = {"render", manifest()};
        args.insert(args.end(), selection.begin(), selection.end());
        const ProcessResult rendered = tiles(args);
        ASSERT_EQ(rendered.exit_status, 0) << rendered.standard_error;
    }

    // The reference picture: the renderer draws the whole frame in one run, with no plan or tiles.
    // The stitched pictures are compared with these bytes.
    std::string plain_render(int n) const {
        const std::string output = "plain." + std::to_string(n) + ".ppm";
        const ProcessResult rendered = run(kRenderer, {frame_name(n), "-o", output});
        EXPECT_EQ(rendered.exit_status, 0) << rendered.standard_error;
        return scratch.read(output);
    }
};

TEST_F(FramesEndToEndTest, EachFrameStitchesToItsPlainRender) {
    struct Case {
        const char* grid;
        // Kept as text because it goes into the expected output as it is, for instance 12 in
        // "tiles done 12/12".
        std::string tiles;
    };
    // Whole frames, and frames of four tiles rendered by two tasks of an array.
    const Case kCases[] = {{"1x1", "3"}, {"2x2", "12"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.grid);
        // Both grids use the same directory and plan_frames passes no --overwrite, so the first
        // grid's manifest and tiles are removed before the second is planned.
        std::filesystem::remove_all(scratch.file(kTileDirectory));
        ASSERT_EQ(plan_frames(c.grid), c.tiles + "\n");
        // The two tasks share the tiles of all frames, unevenly for the three of the 1x1 grid.
        // Both have to end before the stitch, which refuses a plan with tiles missing.
        render({"--task", "0", "--tasks", "2"});
        render({"--task", "1", "--tasks", "2"});
        const ProcessResult stitched =
            tiles({"stitch", manifest(), "-o", scratch.file("out.%04d.ppm")});
        ASSERT_EQ(stitched.exit_status, 0) << stitched.standard_error;
        EXPECT_EQ(lines_of(stitched.standard_output).size(), kFrames);
        for (int n = 1; n <= kFrames; ++n) {
            const std::string picture = "out.000" + std::to_string(n) + ".ppm";
            EXPECT_EQ(scratch.read(picture), plain_render(n)) << picture;
        }
        // Guards the comparison above: if the frames looked alike, a tile rendered from the wrong
        // frame's scene would pass it.
        EXPECT_NE(scratch.read("out.0001.ppm"), scratch.read("out.0002.ppm"));
        const ProcessResult status = tiles({"status", manifest()});
        EXPECT_EQ(status.exit_status, 0) << status.standard_error;
        EXPECT_EQ(status.standard_output,
                  "tiles done " + c.tiles + "/" + c.tiles + "; frames stitched 3/3\n");
    }
}

TEST_F(FramesEndToEndTest, TileFilesSortByFrameThenTile) {
    // Twelve tiles for each of three frames. More than ten in a frame are needed to show that the
    // tile number in the name is padded.
    ASSERT_EQ(plan_frames("4x3"), "36\n");
    const ProcessResult commands = tiles({"commands", manifest()});
    ASSERT_EQ(commands.exit_status, 0) << commands.standard_error;
    const std::vector<std::string> lines = lines_of(commands.standard_output);
    ASSERT_EQ(lines.size(), 36u);
    // Tile 13 is the second tile of frame 2, rendered from frame 2's scene.
    EXPECT_NE(lines[13].find("shot.0002.cfg"), std::string::npos) << lines[13];
    // The index runs on through the frames: 13 is 12 tiles of frame 1 plus 1. Within a frame the
    // file name counts tiles from 0, so the second is tile-01.
    EXPECT_NE(lines[13].find("/frame-2.tile-01."), std::string::npos) << lines[13];
    render({"--task", "0", "--tasks", "1", "--only", "0-35"});
    std::vector<std::string> images;
    for (const auto& entry :
         std::filesystem::directory_iterator(scratch.file(kTileDirectory))) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".ppm")) images.push_back(name);
    }
    // A directory is iterated in no specified order; the sort gives the order by name that the
    // test is about.
    std::ranges::sort(images);
    ASSERT_EQ(images.size(), 36u);
    // Sorted by name, the images come in the order of the tile index.
    for (std::size_t i = 0; i < images.size(); ++i) {
        // Builds the name expected at index i. For 13, 13 / 12 + 1 is frame 2 and 13 % 12 is tile
        // 1, padded to "frame-2.tile-01.". Without the zero, tile-10 would sort before tile-2.
        std::string start = "frame-";
        start.append(std::to_string(i / 12 + 1)).append(".tile-");
        if (i % 12 < 10) start.append("0");
        start.append(std::to_string(i % 12)).append(".");
        EXPECT_TRUE(images[i].starts_with(start)) << images[i];
    }
}

TEST_F(FramesEndToEndTest, PendingTilesAreNamedPerFrame) {
    ASSERT_EQ(plan_frames("2x2"), "12\n");
    // With four tiles a frame, 0-3 is frame 1 and 8-11 is frame 3, which leaves 4-7, all of frame
    // 2.
    render({"--task", "0", "--tasks", "1", "--only", "0-3,8-11"});
    const ProcessResult pending = tiles({"status", manifest(), "--pending"});
    // Status 1 says that tiles are still to be done; the refusals below end with 2, so a script
    // can tell the two apart.
    EXPECT_EQ(pending.exit_status, 1);
    EXPECT_EQ(pending.standard_output, "4-7\n");
    const ProcessResult status = tiles({"status", manifest()});
    EXPECT_EQ(status.exit_status, 1);
    EXPECT_EQ(status.standard_output,
              "tile 4 of frame 2 (x 0..20, y 0..15): not started\n"
              "tile 5 of frame 2 (x 20..41, y 0..15): not started\n"
              "tile 6 of frame 2 (x 0..20, y 15..31): not started\n"
              "tile 7 of frame 2 (x 20..41, y 15..31): not started\n"
              "frame 1: tiles done 4/4; not stitched\n"
              "frame 2: tiles done 0/4; not stitched\n"
              "frame 3: tiles done 4/4; not stitched\n"
              "tiles done 8/12; frames stitched 0/3\n");
    // No frame is stitched while one is not done, and the missing tiles are named.
    const ProcessResult stitched = tiles({"stitch", manifest(), "-o", "out.%04d.ppm"});
    EXPECT_EQ(stitched.exit_status, 2);
    EXPECT_NE(stitched.standard_error.find("tile 4 of frame 2 (x 0..20, y 0..15): not started"),
              std::string::npos)
        << stitched.standard_error;
    // Frame 1 has all its tiles, yet its picture is not written either: a refused stitch leaves no
    // part of the sequence behind.
    EXPECT_FALSE(scratch.exists("out.0001.ppm"));
    // A preview per frame: the done frames whole, frame 2 all missing tiles.
    const ProcessResult preview =
        tiles({"stitch", manifest(), "--partial", "-o", "preview.%04d.ppm"});
    ASSERT_EQ(preview.exit_status, 0) << preview.standard_error;
    EXPECT_EQ(preview.standard_output,
              "wrote preview.0001.ppm: 41x31 PPM preview of 4 of 4 tiles\n"
              "wrote preview.0002.ppm: 41x31 PPM preview of 0 of 4 tiles\n"
              "wrote preview.0003.ppm: 41x31 PPM preview of 4 of 4 tiles\n");
    // Four lines, as many as the tiles frame 2 lacks. Missing tiles do not make a partial stitch
    // fail.
    EXPECT_EQ(lines_of(preview.standard_error).size(), 4u) << preview.standard_error;
    EXPECT_EQ(scratch.read("preview.0001.ppm"), plain_render(1));
    EXPECT_EQ(scratch.read("preview.0003.ppm"), plain_render(3));
    const ProcessResult watched =
        tiles({"watch", manifest(), "--once", "--preview", "watched.%04d.ppm"});
    EXPECT_EQ(watched.exit_status, 1) << watched.standard_error;
    for (const char* frame : {"0001", "0002", "0003"}) {
        // The preview of watch has to be the same bytes as that of stitch --partial, also for
        // frame 2, where no tile is there.
        EXPECT_EQ(scratch.read(std::string("watched.") + frame + ".ppm"),
                  scratch.read(std::string("preview.") + frame + ".ppm"))
            << frame;
    }
    EXPECT_NE(watched.standard_output.find("tiles 8/12"), std::string::npos)
        << watched.standard_output;

    // A frame whose tiles are done is stitched alone; the others are refused.
    const ProcessResult third =
        tiles({"stitch", manifest(), "-o", "out.%04d.ppm", "--frames", "3"});
    ASSERT_EQ(third.exit_status, 0) << third.standard_error;
    EXPECT_EQ(third.standard_output, "wrote out.0003.ppm: 41x31 PPM image from 4 tiles\n");
    EXPECT_EQ(scratch.read("out.0003.ppm"), plain_render(3));
    // Frame 1 could be stitched too but was not picked, so only frame 3 counts in the status that
    // follows.
    EXPECT_FALSE(scratch.exists("out.0001.ppm"));
    EXPECT_EQ(lines_of(tiles({"status", manifest()}).standard_output).back(),
              "tiles done 8/12; frames stitched 1/3");
    // Frame 3 is done, but the range also picks frame 2, and one unfinished frame refuses the
    // whole request.
    const ProcessResult second =
        tiles({"stitch", manifest(), "-o", "out.%04d.ppm", "--frames", "2-3"});
    EXPECT_EQ(second.exit_status, 2);
    EXPECT_EQ(lines_of(second.standard_error).size(), 4u) << second.standard_error;
    const ProcessResult none =
        tiles({"stitch", manifest(), "-o", "out.%04d.ppm", "--frames", "4-9"});
    EXPECT_EQ(none.standard_error,
              "tavelorn-tiles: " + manifest() +
                  " has no frame numbered 4 to 9: its frames are 1 to 3\n");

    // The list from --pending goes back into --only as it was printed, trailing newline included,
    // so the two have to agree on the format.
    render({"--task", "0", "--tasks", "1", "--only", pending.standard_output});
    const ProcessResult after = tiles({"status", manifest(), "--pending"});
    EXPECT_EQ(after.exit_status, 0) << after.standard_error;
    EXPECT_EQ(after.standard_output, "");
    const ProcessResult json = tiles({"status", manifest(), "--json"});
    // Frame 1 has its preview and all its tiles, but stitched stays null: neither counts as a
    // stitched picture.
    EXPECT_NE(json.standard_output.find("\"frames\":[{\"frame\":1,\"tiles_total\":4,"
                                        "\"tiles_done\":4,\"stitched\":null}"),
              std::string::npos)
        << json.standard_output;
}

TEST_F(FramesEndToEndTest, AFrameWhoseSceneChangedIsRefused) {
    ASSERT_EQ(plan_frames("2x1"), "6\n");
    render({"--task", "0", "--tasks", "1"});
    // Adds a second light to frame 2 after its tiles were rendered, so the scene no longer matches
    // the one that was planned.
    scratch.write(frame_name(2), frame_scene(2) + "point = { x = 3 }\n");
    const std::string changed = "tavelorn-tiles: the scene " + scratch.file(frame_name(2)) +
                                " changed since the plan was made; plan again with "
                                "--overwrite and render the tiles again\n";
    // These commands refuse the plan as a whole, with the same message, though only one of the
    // three frames changed.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"status", manifest()},
          std::vector<std::string>{"stitch", manifest(), "-o", "out.%04d.ppm"},
          std::vector<std::string>{"watch", manifest(), "--once"}}) {
        const ProcessResult refused = tiles(args);
        EXPECT_EQ(refused.exit_status, 2) << args[0];
        EXPECT_EQ(refused.standard_error, changed) << args[0];
    }
    EXPECT_FALSE(scratch.exists("out.0001.ppm"));
    // The wrapper renders none of that frame's tiles, and the others still.
    const ProcessResult rendered = tiles({"render", manifest(), "--task", "0", "--tasks", "1"});
    EXPECT_EQ(rendered.exit_status, 2);
    EXPECT_NE(rendered.standard_error.find("tile 0 of frame 1 (x 0..20, y 0..31): rendered"),
              std::string::npos);
    EXPECT_NE(rendered.standard_error.find("tile 2 of frame 2 (x 0..20, y 0..31): failed: "),
              std::string::npos)
        << rendered.standard_error;
    // Tile 4 comes after the failed tile 2 in the plan, so this shows that a failure does not end
    // the task; it only turns the exit status into 2.
    EXPECT_NE(rendered.standard_error.find("tile 4 of frame 3 (x 0..20, y 0..31): rendered"),
              std::string::npos);
}

TEST_F(FramesEndToEndTest, BadPatternsAndRangesAreRefused) {
    // Frame 4 is one pixel narrower than frame 3, the first of its range, whose size the others
    // are measured against.
    scratch.write("wide.0004.cfg", "camera = { width = 40 height = 31 }\n");
    scratch.write("wide.0003.cfg", frame_scene(3));
    struct Case {
        std::vector<std::string> args;  // after plan, before --tiles 2x2 --output-dir
        std::string error;
    };
    const std::string hint = "; write the frame number as %0Nd, such as %04d";
    // Patterns come first, then ranges, then the scenes themselves. In 100%.cfg the conversion is
    // read up to its letter, hence '%.c'. 0-100000 is 100001 frames, one over the limit. 2-4 fails
    // at frame 4, as SetUp writes only 1 to 3.
    const Case kCases[] = {
        {{"shot.%d.cfg", "--frames", "1-3"},
         "the scene pattern 'shot.%d.cfg' has '%d', which is not a zero-padded frame number" +
             hint},
        {{"shot.%4d.cfg", "--frames", "1-3"},
         "the scene pattern 'shot.%4d.cfg' has '%4d', which is not a zero-padded frame "
         "number" +
             hint},
        {{"shot.%s.cfg", "--frames", "1-3"},
         "the scene pattern 'shot.%s.cfg' has '%s', which is not a zero-padded frame number" +
             hint},
        {{"shot.%04d.%04d.cfg", "--frames", "1-3"},
         "the scene pattern 'shot.%04d.%04d.cfg' has more than one frame number" + hint},
        {{"shot.0001.cfg", "--frames", "1-3"},
         "the scene pattern 'shot.0001.cfg' has no frame number" + hint},
        {{"100%.cfg", "--frames", "1"},
         "the scene pattern '100%.cfg' has '%.c', which is not a zero-padded frame number" +
             hint},
        {{"shot.%04d.cfg"},
         "plan of the scene pattern 'shot.%04d.cfg' needs --frames FIRST-LAST"},
        {{"shot.%04d.cfg", "--frames", "3-1"},
         "--frames wants FIRST-LAST such as 1-240, or one frame number, not '3-1': the "
         "first frame comes after the last"},
        {{"shot.%04d.cfg", "--frames", "1-"},
         "--frames wants FIRST-LAST such as 1-240, or one frame number, not '1-'"},
        {{"shot.%04d.cfg", "--frames", "-2"},
         "--frames wants FIRST-LAST such as 1-240, or one frame number, not '-2'"},
        {{"shot.%04d.cfg", "--frames", "1-2-3"},
         "--frames wants FIRST-LAST such as 1-240, or one frame number, not '1-2-3'"},
        {{"shot.%04d.cfg", "--frames", "0-100000"},
         "--frames wants FIRST-LAST such as 1-240, or one frame number, not '0-100000': "
         "more than 100000 frames"},
        {{"shot.%04d.cfg", "--frames", "2-4"},
         "cannot read the scene shot.0004.cfg: No such file or directory (os error 2)"},
        {{"wide.%04d.cfg", "--frames", "3-4"},
         "the scene wide.0004.cfg makes a 40x31 image, the first frame's a 41x31 one; every "
         "frame of a sequence needs one image size"},
    };
    for (const Case& c : kCases) {
        std::vector<std::string> args = {"plan"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--tiles", "2x2", "--output-dir", kTileDirectory});
        const ProcessResult refused = tiles(args);
        EXPECT_EQ(refused.exit_status, 2) << c.error;
        // Only the first line is compared, so more text may follow it. at(0) throws when nothing
        // was printed, which fails the test instead of reading past the end.
        EXPECT_EQ(lines_of(refused.standard_error).at(0), "tavelorn-tiles: " + c.error);
        // A refused plan writes no manifest. The cases can therefore share the directory, and the
        // plan after the loop needs no --overwrite.
        EXPECT_FALSE(scratch.exists(std::string(kTileDirectory) + "/manifest.json")) << c.error;
    }
    // A sequence stitches one picture per frame, so its output names the frame number.
    ASSERT_EQ(plan_frames("1x1"), "3\n");
    // No tile has been rendered yet, so this message also shows that the output name is refused
    // before missing tiles are.
    const ProcessResult stitched = tiles({"stitch", manifest(), "-o", "out.ppm"});
    EXPECT_EQ(stitched.exit_status, 2);
    EXPECT_EQ(stitched.standard_error,
              "tavelorn-tiles: " + manifest() +
                  " is a frame sequence, which makes one picture per frame: -o needs the "
                  "frame number as %0Nd, such as out.%04d.png\n");
}

TEST_F(FramesEndToEndTest, AReplanRemovesEveryFileOfTheSequence) {
    ASSERT_EQ(plan_frames("2x1"), "6\n");
    render({"--task", "0", "--tasks", "1"});
    ASSERT_EQ(tiles({"stitch", manifest(), "-o", "out.%04d.ppm"}).exit_status, 0);
    // Replaces the sequence by a plan of one scene with one tile, whose file names would not cover
    // those of the six old tiles.
    const ProcessResult replanned = tiles(
        {"plan", "scene.cfg", "--tiles", "1x1", "--output-dir", kTileDirectory, "--overwrite"});
    ASSERT_EQ(replanned.exit_status, 0) << replanned.standard_error;
    std::vector<std::string> left;
    for (const auto& entry :
         std::filesystem::directory_iterator(scratch.file(kTileDirectory))) {
        left.push_back(entry.path().filename().string());
    }
    // The new manifest alone is left: the sequence's tile images and whatever else its render put
    // beside them are gone.
    EXPECT_EQ(left, std::vector<std::string>{"manifest.json"});
    // The new plan's tile is not rendered either, yet the error is about --frames, so the option
    // is checked against the kind of plan first.
    const ProcessResult one_scene =
        tiles({"stitch", manifest(), "-o", "out.ppm", "--frames", "1"});
    EXPECT_EQ(one_scene.exit_status, 2);
    EXPECT_EQ(one_scene.standard_error,
              "tavelorn-tiles: --frames picks frames of a sequence, "
              "and " +
                  manifest() + " plans one scene\n");
}

}  // namespace
}  // namespace tavelorn::testing
