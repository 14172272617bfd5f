// The task wrapper (tavelorn-tiles render) at the edges: a scene that changes, a full disk,
// a wrapper killed outright, records and tiles that are not what they claim.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tiles_e2e_harness.h"

namespace tavelorn::testing {
namespace {

using TileTaskEndToEndTest = TilesEndToEndTest;

// The whole scene with the first sphere's colour changed, as an edit between tasks does.
std::string edited_scene() {
    return std::regex_replace(std::string(kScene), std::regex("r = 230"), "r = 20");
}

std::string file_contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The local repro of a wrong picture stitched as the plan's result: tiles 0-5 rendered,
// the scene edited, tiles 6-11 rendered, the scene restored. The tiles of the edited
// scene must stay pending.
TEST_F(TileTaskEndToEndTest, TilesOfAnEditedSceneStayPending) {
    plan("4x3");
    const auto render_only = [&](const std::string& tiles_listed) {
        return tiles(
            {"render", manifest(), "--task", "0", "--tasks", "1", "--only", tiles_listed});
    };
    ASSERT_EQ(render_only("0-5").exit_status, 0);
    scratch.write("scene.cfg", edited_scene());
    const ProcessResult edited = render_only("6-11");
    EXPECT_EQ(edited.exit_status, 2);
    const std::string changed = "the scene " + scratch.file("scene.cfg") +
                                " changed since the plan was made; plan again with "
                                "--overwrite and render the tiles again";
    EXPECT_NE(edited.standard_error.find(
                  "tavelorn-tiles: tile 6 (x 20..30, y 10..20): failed: " + changed + "\n"),
              std::string::npos)
        << edited.standard_error;
    scratch.write("scene.cfg", kScene);

    const ProcessResult stitched = tiles({"stitch", manifest(), "-o", "stitched.ppm"});
    EXPECT_EQ(stitched.exit_status, 2) << stitched.standard_output;
    EXPECT_FALSE(scratch.exists("stitched.ppm"));
    EXPECT_EQ(tiles({"status", manifest(), "--pending"}).standard_output, "6-11\n");
    EXPECT_NE(tiles({"watch", manifest(), "--stitched", "--once"}).exit_status, 0);

    // Rendered again from the planned scene, the picture is the whole render's.
    ASSERT_EQ(render_only("6-11").exit_status, 0);
    ASSERT_EQ(tiles({"stitch", manifest(), "-o", "stitched.ppm"}).exit_status, 0);
    EXPECT_TRUE(scratch.read("stitched.ppm") == full_render());
}

// An edit while the renderer starts cannot reach it: it reads the bytes the wrapper
// checked. The renderer here edits the scene itself just before it starts.
TEST_F(TileTaskEndToEndTest, AnEditDuringTheRenderCannotReachIt) {
    const std::string editing =
        scratch.write("editing-renderer",
                      "#!/bin/sh\nprintf 'sphere = { x = 3 radius = 0.8 }\\n' >> '" +
                          scratch.file("scene.cfg") + "'\nexec '" + kRenderer + "' \"$@\"\n");
    std::filesystem::permissions(editing, std::filesystem::perms::owner_all);
    ASSERT_EQ(tiles({"plan", "scene.cfg", "--tiles", "2x1", "--output-dir", kTileDirectory,
                     "--renderer", editing})
                  .exit_status,
              0);
    const ProcessResult ran = tiles({"render", manifest(), "--task", "0", "--tasks", "1"});
    EXPECT_EQ(ran.exit_status, 0) << ran.standard_error;
    scratch.write("scene.cfg", kScene);
    ASSERT_EQ(tiles({"stitch", manifest(), "-o", "stitched.ppm"}).exit_status, 0);
    EXPECT_TRUE(scratch.read("stitched.ppm") == full_render());
}

// A small file system of its own, removed at the end; nullopt where mounting is not
// allowed (not root, or no mount namespace of one's own).
class SmallDisk {
  public:
    explicit SmallDisk(const std::string& path) : path_(path) {
        std::filesystem::create_directory(path);
        mounted_ = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

  private:
    std::string path_;
    bool mounted_ = false;
};

// A task that ran and failed on a full disk is recorded as failed transiently with its
// reason, even though the disk stays full after the renderer: the record's room was taken
// before.
TEST_F(TileTaskEndToEndTest, AFailureOnAFullDiskIsRecorded) {
    const SmallDisk disk(scratch.file("disk"));
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";
    // Fills the disk as a failed image write does, and fails as the renderer then does.
    const std::string filling = scratch.write(
        "filling-renderer",
        "#!/bin/sh\ncat /dev/zero > '" + scratch.file("disk/filler") +
            "' 2>/dev/null\necho 'tavelorn_raytracer_error:No space left on device (os error "
            "28)' >&2\nexit 2\n");
    std::filesystem::permissions(filling, std::filesystem::perms::owner_all);
    ASSERT_EQ(tiles({"plan", "scene.cfg", "--tiles", "2x1", "--output-dir", "disk/tiles",
                     "--renderer", filling})
                  .exit_status,
              0);
    const std::string disk_manifest = scratch.file("disk/tiles/manifest.json");
    // Transient, but not run again: there is no room to record another run.
    ProcessResult ran = tiles({"render", disk_manifest, "--tile", "0", "--retry-delay", "0"});
    EXPECT_EQ(ran.exit_status, 75);
    EXPECT_NE(ran.standard_error.find("tavelorn-tiles: tile 0 (x 0..20, y 0..31): failed "
                                      "transiently: No space left on device (os error 28)\n"),
              std::string::npos)
        << ran.standard_error;
    EXPECT_EQ(tiles({"status", disk_manifest}).standard_output,
              "tile 0 (x 0..20, y 0..31): failed transiently: No space left on device (os "
              "error 28)\n"
              "tile 1 (x 20..41, y 0..31): not started\n"
              "tiles done 0/2; not stitched\n");

    // With no room for the record at all, nothing runs, and the log says why; a farm may
    // try the task again, elsewhere or later.
    ran = tiles({"render", disk_manifest, "--tile", "1"});
    EXPECT_EQ(ran.exit_status, 75);
    EXPECT_TRUE(ran.standard_error.starts_with("tavelorn-tiles: cannot "))
        << ran.standard_error;
    EXPECT_NE(ran.standard_error.find("No space left on device (os error 28)\n"),
              std::string::npos)
        << ran.standard_error;
}

// kill -9 of the wrapper ends its renderer too, and the tile is then ended, not rendering.
TEST_F(TileTaskEndToEndTest, TheRendererDiesWithItsWrapper) {
    scratch.write("slow.cfg",
                  "camera = { width = 10000 height = 10000 }\n"
                  "sphere = { x = 5 radius = 1 }\n");
    ASSERT_EQ(
        tiles({"plan", "slow.cfg", "--tiles", "1x1", "--output-dir", "slow", "--threads", "1"})
            .exit_status,
        0);
    const std::string script =
        "\"$0\" render \"$1\" --tile 0 >/dev/null 2>&1 & w=$!\n"
        "for i in $(seq 200); do \"$0\" status \"$1\" | grep -q 'rendering [0-9]' && break; "
        "sleep 0.05; done\n"
        "r=$(pgrep -P $w)\n"
        "kill -KILL $w; wait $w\n"
        "for i in $(seq 100); do kill -0 $r 2>/dev/null || break; sleep 0.05; done\n"
        "if kill -0 $r 2>/dev/null; then echo 'renderer alive'; kill -KILL $r; "
        "else echo 'renderer ended'; fi\n";
    const ProcessResult ran =
        run("/bin/sh", {"-c", script, kTiles, scratch.file("slow/manifest.json")});
    EXPECT_EQ(ran.standard_output, "renderer ended\n") << ran.standard_error;
    EXPECT_EQ(tiles({"status", scratch.file("slow/manifest.json")}).standard_output,
              "tile 0 (x 0..10000, y 0..10000): ended without a result\n"
              "tiles done 0/1; not stitched\n");
}

// Records written by hand, as a hostile or damaged file can be. A process id or signal out
// of range is no record; a run whose wrapper is gone but whose renderer lives is rendering;
// a long error is cut to a line.
TEST_F(TileTaskEndToEndTest, StatusBelievesOnlyWhatARecordCanMean) {
    plan("1x1");
    const std::string plan_text = scratch.read(std::string(kTileDirectory) + "/manifest.json");
    std::smatch match;
    ASSERT_TRUE(
        std::regex_search(plan_text, match, std::regex("\"plan_id\": \"([0-9a-f]+)\"")));
    const std::string plan_id = match[1].str();
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    // A process that lives through the test, and an id no process has (beyond pid_max).
    const ProcessResult sleeper = run("/bin/sh", {"-c", "sleep 60 >/dev/null 2>&1 & echo $!"});
    const std::string live = lines_of(sleeper.standard_output).at(0);
    const std::string gone = "4194304";
    const auto record = [&](const std::string& pid, const std::string& rest) {
        return "{\"schema\":\"tavelorn.tile-run.v1\",\"plan_id\":\"" + plan_id +
               "\",\"tile\":0,\"host\":\"" + host + "\",\"pid\":" + pid +
               ",\"started_unix_ms\":1797226155282," + rest + "}\n";
    };
    const std::string not_ended =
        "\"ended_unix_ms\":null,\"exit_status\":null,\"signal\":null,\"last_line\":\"\"";
    struct Case {
        std::string name;
        std::string record;
        std::string state;
    };
    const Case kCases[] = {
        {"a wrapper pid of 2^32 - 1", record("4294967295", not_ended), "not started"},
        {"a wrapper pid of 2^32", record("4294967296", not_ended), "not started"},
        {"a signal of 2^32",
         record(gone,
                "\"ended_unix_ms\":1797226155300,\"exit_status\":null,\"signal\":4294967296,"
                "\"last_line\":\"\""),
         "not started"},
        {"a renderer alive after its wrapper",
         record(gone, "\"renderer_pid\":" + live + "," + not_ended),
         "rendering, no report yet"},
        {"a renderer gone with its wrapper",
         record(gone, "\"renderer_pid\":" + gone + "," + not_ended), "ended without a result"},
        {"a 200 KB error",
         record(gone,
                "\"ended_unix_ms\":1797226155300,\"exit_status\":2,\"signal\":null,"
                "\"last_line\":\"" +
                    std::string(200 * 1024, 'x') + "\""),
         "failed: " + std::string(200, 'x') + "..."},
    };
    for (const Case& c : kCases) {
        scratch.write(tile_file(0, ".run.json").substr(scratch.path().string().size() + 1),
                      c.record);
        EXPECT_EQ(tiles({"status", manifest()}).standard_output,
                  "tile 0 (x 0..41, y 0..31): " + c.state + "\ntiles done 0/1; not stitched\n")
            << c.name;
    }
    run("/bin/sh", {"-c", "kill " + live});
}

// A done tile is the image its run recorded: not a symbolic link, not hard-linked, not
// another file of the same size. A plain copy (a copied plan directory) still is.
TEST_F(TileTaskEndToEndTest, OnlyTheRecordedImageIsDone) {
    plan("2x1");
    ASSERT_EQ(tiles({"render", manifest(), "--task", "0", "--tasks", "1"}).exit_status, 0);
    const std::string image = tile_file(0, ".ppm");
    const std::string original = file_contents(image);
    std::string other = original;
    other[other.size() - 1] ^= 1;  // one pixel's byte differs
    const std::string elsewhere = scratch.file("elsewhere/tile.ppm");
    struct Case {
        const char* name;
        std::function<void()> replace;
        std::string state;  // after "tile 0 (x 0..20, y 0..31): "
    };
    const Case kCases[] = {
        {"a symbolic link to the same bytes",
         [&] {
             scratch.write("elsewhere/tile.ppm", original);
             std::filesystem::remove(image);
             std::filesystem::create_symlink(elsewhere, image);
         },
         "unverified: " + image + " is a symbolic link"},
        {"the image with another hard link",
         [&] { std::filesystem::create_hard_link(image, elsewhere); },
         "unverified: " + image + " has 1 other hard link"},
        {"another image of the same size",
         [&] {
             std::filesystem::remove(image);
             scratch.write("elsewhere/tile.ppm", other);
             std::filesystem::copy_file(elsewhere, image);
         },
         "unverified: " + image + " is not the image its run recorded"},
    };
    for (const Case& c : kCases) {
        c.replace();
        EXPECT_EQ(tiles({"status", manifest()}).standard_output,
                  "tile 0 (x 0..20, y 0..31): " + c.state + "\ntiles done 1/2; not stitched\n")
            << c.name;
        const ProcessResult stitched = tiles({"stitch", manifest(), "-o", "stitched.ppm"});
        EXPECT_EQ(stitched.exit_status, 2) << c.name;
        EXPECT_FALSE(scratch.exists("stitched.ppm")) << c.name;
        std::filesystem::remove(image);
        std::filesystem::remove(elsewhere);
        scratch.write("elsewhere/tile.ppm", original);
        std::filesystem::copy_file(elsewhere, image);  // the same bytes, a new file
        std::filesystem::remove(elsewhere);
        EXPECT_EQ(tiles({"status", manifest()}).standard_output,
                  "tiles done 2/2; not stitched\n")
            << c.name;
    }
    ASSERT_EQ(tiles({"stitch", manifest(), "-o", "stitched.ppm"}).exit_status, 0);
    EXPECT_TRUE(scratch.read("stitched.ppm") == full_render());
}

// A scene that is not a regular file never blocks the wrapper: it is refused at once.
TEST_F(TileTaskEndToEndTest, TheWrapperRefusesANonRegularScene) {
    plan("1x1");
    const std::string path = std::string(kTileDirectory) + "/manifest.json";
    const std::string scene_member = "\"scene\": \"" + scratch.file("scene.cfg") + "\"";
    std::string text = scratch.read(path);
    const auto at = text.find(scene_member);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, scene_member.size(), "\"scene\": \"/dev/zero\"");
    scratch.write(path, text);
    const ProcessResult ran = tiles({"render", manifest(), "--tile", "0"});
    EXPECT_EQ(ran.exit_status, 2);
    EXPECT_NE(
        ran.standard_error.find("failed: cannot read the scene /dev/zero to check that it "
                                "has not changed since the plan: not a regular file\n"),
        std::string::npos)
        << ran.standard_error;
}

}  // namespace
}  // namespace tavelorn::testing
