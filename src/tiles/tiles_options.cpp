#include "tiles/tiles_options.h"

#include <algorithm>

#include "tiles/tiles_command_parsers.h"

namespace tavelorn {

namespace {

// Each row fills TilesOption by position: name, alias, value, help, example. An empty third string
// makes --overwrite a flag, while --tiles takes the next argument. Adjacent literals join with
// nothing between them, so a wrapped help text needs its '\n' at each break or two words run
// together. For the index rule under --frames, take frames 1-240 and 2x2 tiles: frame 7 is at
// position 6 counted from 0, so its tile 3 has index 6 * 4 + 3 = 27.
constexpr TilesOption kPlanOptions[] = {
    {"--tiles", "", "COLSxROWS", "the grid of tiles, columns by rows (required)", ""},
    {"--output-dir", "", "DIR", "the directory of the manifest and the tiles (required)", ""},
    {"--overwrite", "", "", "remove the plan already in DIR first", ""},
    {"--format", "", "commands|manifest|count", "what is printed (default: commands)", ""},
    {"--frames", "", "FIRST-LAST",
     "plan a frame sequence: the scene names each frame's file\n"
     "with printf's %0Nd (shot.%04d.cfg, frames 1-240), every frame\n"
     "has the same image size and is split into the tiles\n"
     "(1x1 for whole frames); one manifest, tile index =\n"
     "frame position * tiles per frame + tile, files named\n"
     "frame-0007.tile-3.PLANID.ppm",
     ""},
    {"--renderer", "", "PATH",
     "the renderer the tiles are rendered with (default: the\n"
     "tavelorn-raytracer installed beside tavelorn-tiles, else the\n"
     "one found on PATH)",
     ""},
    {"--threads", "", "N",
     "pass --threads N to every render (default: the renderer's\n"
     "own choice, which honours TAVELORN_RAYTRACER_THREADS)",
     ""},
    {"--commands", "", "FILE", "also write the commands to FILE, once the plan is written", ""},
};

// With --tasks 3 and 8 tiles, --task 1 means tiles 1, 4 and 7. The order of the variables under
// --task-index-from-env matters because the first one set wins, and so does the base:
// SGE_TASK_ID=1 stands for index 0, but SLURM_ARRAY_TASK_ID=1 for index 1. With the default
// retries and delay, a tile that keeps failing transiently gets three runs, with pauses of 1 and 2
// seconds between them. The last string of --progress-every is the sample line, kept out of the
// help text so that it is not refilled with it.
constexpr TilesOption kRenderOptions[] = {
    {"--tile", "", "N", "render tile N", ""},
    {"--task", "", "K", "render every T-th tile from tile K", ""},
    {"--tasks", "", "T", "the number of tasks T", ""},
    {"--only", "", "RANGES", "with --tasks, only these tiles, such as 3-7,9", ""},
    {"--only-file", "", "FILE", "with --tasks, only the tiles FILE lists as ranges", ""},
    {"--task-index-from-env", "", "",
     "the tile N, or with --tasks the task K, from the first\n"
     "set of SLURM_ARRAY_TASK_ID, JOB_COMPLETION_INDEX,\n"
     "SGE_TASK_ID (from 1), PBS_ARRAY_INDEX (from 1),\n"
     "PBS_ARRAYID (from 1), AWS_BATCH_JOB_ARRAY_INDEX,\n"
     "BATCH_TASK_INDEX (the others from 0)",
     ""},
    {"--progress-every", "", "SECONDS",
     "print a progress line on standard output at most\n"
     "this often while rendering, and always one at the end\n"
     "(default 10; 0: only at the end): how much of the\n"
     "task's tiles is done by their pixels, one decimal,\n"
     "rounded down, as in",
     "progress: 37.5% (3 of 8 tiles done, tile 6 at row 120 of 640)"},
    {"--progress-format", "", "plain|openjd",
     "openjd prints Open Job Description's line\n"
     "instead: openjd_progress: 37.5",
     ""},
    {"--retries", "", "N",
     "run a tile that failed transiently (a signal, no memory,\n"
     "no space, an I/O error, the renderer missing) again up\n"
     "to N times, 0 to 10 (default 2)",
     ""},
    {"--retry-delay", "", "SECONDS",
     "the pause before the first retry, doubled for each\n"
     "further one up to 8 times (default 1)",
     ""},
};

// The output of --pending is meant to be passed to render --only, so its range syntax has to stay
// what that option reads; with every tile done it is empty. --stall-after here judges each tile by
// its own last report, whereas the option of the same name in kWatchOptions ends a watch in which
// nothing at all progressed.
constexpr TilesOption kStatusOptions[] = {
    {"--json", "", "", "the same as one JSON object", ""},
    {"--pending", "", "",
     "only the tiles not done, as ranges such as 3-7,9\n"
     "(nothing when all are done); of a sequence, the tile\n"
     "indices over all frames, as render --only takes them",
     ""},
    {"--failing-hosts", "", "",
     "only those hosts, comma-separated, as sbatch --exclude\n"
     "takes them (nothing when there are none)",
     ""},
    {"--stall-after", "", "SECONDS",
     "a tile without a report for this long is stalled\n"
     "(default 600)",
     ""},
};

// Tables are separate for each command, so one spelling can differ in meaning: --pending prints
// ranges for status but whole renderer commands here. Unlike status, this command ends with
// success even when tiles are left, because main does not judge its report.
constexpr TilesOption kCommandsOptions[] = {
    {"--pending", "", "", "only the commands of the tiles not done", ""},
};

// --output is the one option in these tables with a second spelling. --partial changes which path
// main takes: it calls preview_and_report instead of stitch_and_report, and sends the names of the
// missing tiles to standard error.
constexpr TilesOption kStitchOptions[] = {
    {"--output", "-o", "FILE",
     "the picture to write: PNG when it ends in .png, else PPM;\n"
     "of a sequence, a name with %0Nd (required)",
     ""},
    {"--frames", "", "FIRST-LAST",
     "only these frames of a sequence; only their tiles\n"
     "need to be done, so each frame can be stitched once rendered",
     ""},
    {"--partial", "", "",
     "write a preview instead: the tiles done so far, each missing\n"
     "tile drawn as a dark grey checkerboard and named on standard\n"
     "error; never recorded as the plan's result, and never written\n"
     "over the plan's stitched image",
     ""},
};

// The defaults repeat constants of watch.h in seconds: 0.5 is kDefaultWatchInterval (500 ms) and 5
// is kDefaultWaitForFile (5000 ms). Changing a constant leaves this text as it was, so change
// both.
constexpr TilesOption kWatchOptions[] = {
    {"--stitched", "", "", "for a plan, go on until its stitched image exists", ""},
    {"--interval", "", "SECONDS", "time between two looks (default 0.5)", ""},
    {"--once", "", "", "show the progress one time and stop", ""},
    {"--wait-for-file", "", "SECONDS", "how long a missing file is waited for (default 5)", ""},
    {"--stall-after", "", "SECONDS",
     "give up when nothing progressed for this long\n"
     "(default 600)",
     ""},
    {"--preview", "", "FILE",
     "for a plan, keep FILE a preview of the tiles done\n"
     "so far, as stitch --partial writes it",
     ""},
    {"--preview-every", "", "SECONDS", "at most this often, and once at the end (default 10)",
     ""},
    {"--scene", "", "FILE",
     "for a progress file, the scene being rendered: the\n"
     "time left then weighs the rows still to do by what\n"
     "a coarse probe of the scene finds there (a plan\n"
     "names its own scene)",
     ""},
};

constexpr TilesCommandHelp kCommands[] = {
    {"plan",
     R"(  tavelorn-tiles plan <scene.cfg> --tiles COLSxROWS --output-dir DIR [--overwrite]
                      [--format commands|manifest|count] [--renderer PATH] [--threads N]
                      [--commands FILE] [--frames FIRST-LAST])",
     R"(Reads the scene's image size, splits it into COLSxROWS tiles whose sizes differ
by at most one pixel, and writes DIR/manifest.json. With --format commands (the
default) it prints one tavelorn-raytracer command per tile, with absolute,
shell-quoted paths. --format manifest prints the manifest, --format count the
number of tiles. A directory that already holds a plan is refused; --overwrite
removes that plan's files first. Paths with control characters are refused.
Warns when each tile would spend most of its time reading the scene and
building its hierarchy, and suggests a tile count that would not.
Tile files are named tile-07.PLANID.ppm, zero padded so that they sort.)",
     28, kPlanOptions, parse_plan},
    {"status",
     R"(  tavelorn-tiles status <DIR/manifest.json> [--json | --pending | --failing-hosts]
                      [--stall-after SECONDS])",
     R"(Lists every tile not done with its state (not started, rendering, stalled,
image missing, truncated or unusable, failed, failed transiently, killed, ended
without a result, unverified), the hosts where two or more tiles failed
transiently, then a total line saying whether this plan has been stitched (of a
frame sequence, first a line for each frame not yet stitched). A
tile is done when its progress file reports all its rows and its image is
complete, with no other name; a tile the wrapper rendered, only when its run
ended well from the plan's scene and the image is the one it recorded.)",
     32, kStatusOptions, parse_status},
    {"commands", R"(  tavelorn-tiles commands <DIR/manifest.json> [--pending])",
     R"(Prints the renderer command of every tile, or with --pending of the tiles not
done, to render them again.)",
     32, kCommandsOptions, parse_commands},
    {"stitch",
     R"(  tavelorn-tiles stitch <DIR/manifest.json> -o <full.ppm | full.png | out.%04d.png>
                      [--partial] [--frames FIRST-LAST])",
     R"(Checks every tile is done and assembles them into one image, identical byte for
byte to a single full render: PNG when the output ends in .png, else PPM.
Memory stays at a few image rows; the output appears only when complete, and
is then recorded as this plan's result (DIR/stitched.json). Prints one line
saying what it wrote. A frame sequence writes one picture per frame, named by
the output's %0Nd (out.%04d.png gives out.0007.png for frame 7), each recorded
as that frame's result (DIR/frame-0007.stitched.json).)",
     22, kStitchOptions, parse_stitch},
    {"watch",
     R"(  tavelorn-tiles watch <DIR/manifest.json | progress.json> [--stitched] [--once]
                      [--interval SECONDS] [--wait-for-file SECONDS] [--stall-after SECONDS]
                      [--preview FILE [--preview-every SECONDS]] [--scene FILE])",
     R"(Shows the render's progress: rows done, throughput and time left, summed over
the tiles, until every tile is done. Given a progress file instead of a
manifest, it follows that single render.)",
     36, kWatchOptions, parse_watch},
    {"check",
     R"(  tavelorn-tiles check <scene.cfg | ->)",
     R"(Shows what the renderer reads from a scene file (image size, camera, counts,
bounds) and warns, with line and column, about every piece of text it ignores
or corrects; "-" reads the scene from standard input, named <stdin> in the
warnings. Exit status 0 without warnings, 1 with warnings, 2 when the file
cannot be read. plan prints the same warnings on standard error.)",
     0,
     {},
     parse_check},
    {"render",
     R"(  tavelorn-tiles render <DIR/manifest.json> (--tile N | --task K --tasks T
                      [--only RANGES | --only-file FILE] | --task-index-from-env
                      [--tasks T [--only RANGES | --only-file FILE]])
                      [--progress-every SECONDS] [--progress-format plain|openjd]
                      [--retries N] [--retry-delay SECONDS])",
     R"(The task wrapper for farms: renders tile N, or every T-th tile from tile K
(task K of T), of all tiles or of the listed ones (ranges such as 3-7,9, as
status --pending prints them). Starts the renderer directly, passes SIGTERM,
SIGINT and SIGHUP on to it, and records beside each tile how its render ended
(tile-N.PLANID.run.json). Renders only the plan's scene: the renderer reads a
copy the wrapper checked; the tile image is flushed to disk before it is
recorded done. The renderer dies with the wrapper. Without --threads in the
plan or TAVELORN_RAYTRACER_THREADS, gives the renderer one worker per CPU of
the cgroup's CPU quota (rounded up), where one is set.)",
     32, kRenderOptions, parse_render},
};

}  // namespace

// The array converts to a span that carries its length, so a row added to kCommands reaches
// callers without a count to update.
std::span<const TilesCommandHelp> tiles_commands() { return kCommands; }

// Names must match in full and in case: "plan" is found, "Plan" and "pla" give nullptr. So does
// "help", which has no row and must be handled apart by the parser. The pointer leads into
// kCommands, so the caller must not free it.
const TilesCommandHelp* find_tiles_command(std::string_view name) {
    // The projection compares just the name member of each row; were two rows to share a name, the
    // first would win.
    const auto found = std::ranges::find(kCommands, name, &TilesCommandHelp::name);
    // A failed search yields the position one past the last row, which must be tested for before
    // it is dereferenced.
    return found == std::end(kCommands) ? nullptr : &*found;
}

}  // namespace tavelorn
