// Soak: many runs of random small scenes, each window rendered with a random worker count
// and compared byte for byte with the single-worker render of the whole image, and rounds of
// runs started together against the same output and progress directories.
//
// Bounded by SOAK_RUNS scenes and SOAK_SECONDS of wall time, whichever ends first.
// SOAK_SEED replays a run; a failure prints the seed and the scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/parse_count.h"
#include "base/threads.h"
#include "e2e/e2e_support.h"
#include "support/run_binary.h"
#include "support/scratch_directory.h"

namespace tavelorn::testing {
namespace {

using SoakClock = std::chrono::steady_clock;

// An unset variable and a value parse_count cannot turn into a number both give the fallback.
std::uint64_t setting(const char* name, std::uint64_t fallback) {
    const char* value = std::getenv(name);
    if (value == nullptr) return fallback;
    return parse_count(value).value_or(fallback);
}

// These constants are set while the program starts, before main, so the variables have to be in
// the environment when the binary is launched.
const std::uint64_t kRuns = setting("SOAK_RUNS", 300);
const std::chrono::seconds kBudget{setting("SOAK_SECONDS", 600)};
// Both tests draw from this seed: the first uses it as it is, the second uses it plus one.
const std::uint64_t kSeed = setting("SOAK_SEED", std::random_device{}());
// Window renders compared against each whole image.
constexpr int kWindowsPerScene = 3;
// Runs started at the same moment in one concurrent round.
constexpr int kConcurrentRuns = 6;

// One engine feeds every draw of a test, so the order and number of draws decide what a seed
// produces. Adding, dropping or moving a draw changes all that follows it. Pass it by reference: a
// copy would repeat the same numbers.
class Random {
  public:
    explicit Random(std::uint64_t seed) : engine_(seed) {}
    // Gives 0 to n - 1, so below(7) is 0 to 6. n must not be zero, because the remainder would be
    // undefined.
    std::uint64_t below(std::uint64_t n) { return engine_() % n; }
    bool one_in(std::uint64_t n) { return below(n) == 0; }
    double between(double lo, double hi) {
        // Scales a draw from 0 up to 1 onto the range from lo to hi; lo may be negative.
        return lo + (hi - lo) * std::uniform_real_distribution<double>(0.0, 1.0)(engine_);
    }

  private:
    std::mt19937_64 engine_;
};

// The size is kept beside the text so that headers, crops and offsets can be worked out without
// parsing the scene again.
struct SoakScene {
    std::string text;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// The pieces written one after another, numbers in decimal.
template <typename... Pieces>
std::string concat(const Pieces&... pieces) {
    std::ostringstream text;
    (text << ... << pieces);
    return text.str();
}

// Four decimals: scene files cannot write negative exponents.
std::string number(double value) {
    // The largest magnitude drawn here is 900, so the buffer has ample room. A negative value that
    // rounds to nothing prints as -0.0000.
    char text[64];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

// A value of the usual range, now and then one of the numbers that break naive code.
std::string hostile_or(Random& random, double lo, double hi) {
    static const char* const kHostile[] = {"nan", "-nan", "inf", "-inf", "1e308", "0", "-0"};
    // One value in 25 on average comes from the table, and lo and hi do not apply to it: a radius
    // drawn from 0 to 2.5 can come out as nan or -inf.
    if (random.one_in(25)) return kHostile[random.below(std::size(kHostile))];
    return number(random.between(lo, hi));
}

std::string material(Random& random) {
    // Colours run from 0 to 299, so some lie above 255, the largest sample the image format here
    // allows. The leading space matters, since the callers append this text directly after a
    // number.
    std::string text = concat(" r = ", random.below(300), " g = ", random.below(300),
                              " b = ", random.below(300));
    // Each optional field is left out half the time, so scenes with and without it are both
    // rendered. The ranges reach past 0 to 1 on both sides.
    if (random.one_in(2)) text += " reflectivity = " + hostile_or(random, -0.2, 1.2);
    if (random.one_in(2)) text += " specular = " + hostile_or(random, -0.5, 2.5);
    if (random.one_in(2)) text += " shininess = " + hostile_or(random, 0.0, 600.0);
    return text;
}

// Builds a camera block, then 0 to 6 spheres, 0 to 2 planes and 0 to 3 point lights, so a scene
// may hold no object or no light at all. Both dimensions are at least 1.
SoakScene random_scene(Random& random) {
    SoakScene scene;
    scene.width = 1 + random.below(40);
    scene.height = 1 + random.below(30);
    // Three ways to join a keyword to its block, picked anew for each block. With the second one a
    // sphere starts as "sphere: { x = ", the space after the brace coming from the body.
    const char* const kJoin[] = {" = ", ": ", "="};
    const auto block = [&](const char* keyword, const std::string& body) {
        return concat(keyword, kJoin[random.below(3)], "{", body, " }\n");
    };
    // Width and height are written as plain integers and never replaced by a hostile value,
    // because the expected image is computed from them.
    scene.text += block("camera", concat(" width = ", scene.width, " height = ", scene.height,
                                         " fieldOfView = ", hostile_or(random, 20.0, 120.0),
                                         " z = ", number(random.between(-1.0, 1.0))));
    // The count is drawn once, in the loop's initialiser, and then counted down. Testing i against
    // a fresh draw would change the odds on every pass.
    for (std::uint64_t i = random.below(7); i > 0; --i) {
        scene.text += block(
            "sphere", concat(" x = ", number(random.between(2.0, 12.0)),
                             " y = ", hostile_or(random, -4.0, 4.0),
                             " z = ", number(random.between(-2.0, 2.0)),
                             " radius = ", hostile_or(random, 0.0, 2.5), material(random)));
    }
    for (std::uint64_t i = random.below(3); i > 0; --i) {
        scene.text += block(
            "plane", concat(" z = ", number(random.between(-3.0, -0.5)),
                            " normal_x = ", number(random.between(-0.3, 0.3)),
                            " normal_y = ", number(random.between(-0.3, 0.3)),
                            " normal_z = ", hostile_or(random, 0.0, 1.0), material(random)));
    }
    for (std::uint64_t i = random.below(4); i > 0; --i) {
        scene.text += block("point", concat(" x = ", number(random.between(-5.0, 8.0)),
                                            " y = ", number(random.between(-5.0, 5.0)),
                                            " z = ", number(random.between(0.0, 8.0)),
                                            " intensity = ", hostile_or(random, 0.0, 900.0)));
    }
    return scene;
}

// An empty bound means that its option is left off the command line and the image's own edge
// applies.
struct Window {
    std::optional<std::uint64_t> x_start, x_end, y_start, y_end;
};

Window random_window(Random& random, const SoakScene& scene) {
    const auto bound = [&](std::uint64_t extent) -> std::optional<std::uint64_t> {
        // A third of the bounds are left out. Start and end are drawn independently, so an end can
        // fall before its start and give an empty window.
        if (random.one_in(3)) return std::nullopt;
        // For a width of 40 this gives 0 to 43: 40 is the edge itself, and 41 to 43 lie outside
        // and must be clamped.
        return random.below(extent + 4);  // now and then beyond the image
    };
    // A braced list is evaluated from left to right, so the four draws happen in the order of the
    // fields.
    return {bound(scene.width), bound(scene.width), bound(scene.height), bound(scene.height)};
}

std::vector<std::string> window_options(const Window& window) {
    std::vector<std::string> options;
    const auto add = [&](const char* name, std::optional<std::uint64_t> value) {
        // The test is for a missing value, not for zero: a bound of 0 is still passed as an
        // option.
        if (!value) return;
        options.push_back(name);
        options.push_back(std::to_string(*value));
    };
    add("--x-start", window.x_start);
    add("--x-end", window.x_end);
    add("--y-start", window.y_start);
    add("--y-end", window.y_end);
    return options;
}

// The window a run renders: clamped to the image, empty when an end is before its start.
struct Crop {
    // Starts are included and ends are not. crop_of keeps x0 <= x1 <= width and y0 <= y1 <=
    // height, so the unsigned differences taken from a crop cannot wrap round.
    std::uint64_t x0, x1, y0, y1;
};

// Clamps the start to the image first, then keeps the end from falling below it. With width 10,
// x_start 12 and x_end 4, x0 is min(12, 10) = 10 and x1 is max(10, 4) = 10: no columns.
Crop crop_of(const Window& window, const SoakScene& scene) {
    const std::uint64_t w = scene.width;
    const std::uint64_t h = scene.height;
    const std::uint64_t x0 = std::min(window.x_start.value_or(0), w);
    const std::uint64_t x1 = std::max(x0, std::min(window.x_end.value_or(w), w));
    const std::uint64_t y0 = std::min(window.y_start.value_or(0), h);
    const std::uint64_t y1 = std::max(y0, std::min(window.y_end.value_or(h), h));
    return {x0, x1, y0, y1};
}

// The PPM a window render must produce, cut from the whole image's pixels.
std::string expected_image(const std::string& whole_pixels, const SoakScene& scene, Crop crop) {
    // An empty window still has a header carrying its real sizes, such as "0 5", and no pixel
    // bytes after it.
    std::string image = concat("P6\n", crop.x1 - crop.x0, " ", crop.y1 - crop.y0, "\n255\n");
    for (std::uint64_t y = crop.y0; y < crop.y1; ++y) {
        // Pixels are three bytes each, row after row. With width 10, columns 2 to 5 and row 1, the
        // slice starts at (10 + 2) * 3 = 36 and is 9 bytes long. When x0 equals the width, the
        // last row's offset is the string's size, which substr accepts and answers with an empty
        // string.
        image += whole_pixels.substr((y * scene.width + crop.x0) * 3, (crop.x1 - crop.x0) * 3);
    }
    return image;
}

// The count the summary must report: at least one worker and at most one per row. Asking for 8 on
// 3 rows gives 3; asking for 0, or rendering an empty window, gives 1.
std::uint64_t expected_workers(std::uint64_t requested, Crop crop) {
    return std::min(std::max<std::uint64_t>(requested, 1),
                    std::max<std::uint64_t>(crop.y1 - crop.y0, 1));
}

std::string header_of(const SoakScene& scene) {
    return concat("P6\n", scene.width, " ", scene.height, "\n255\n");
}

// Checked before a scene begins, so a scene under way is finished even if it runs past the budget.
bool out_of_time(SoakClock::time_point start) { return SoakClock::now() - start >= kBudget; }

class RenderSoak : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The casts make the arguments match the printf formats, whatever types the platform uses
        // behind uint64_t and the chrono count.
        std::printf("soak: seed %llu, at most %llu scenes in %lld s\n",
                    static_cast<unsigned long long>(kSeed),
                    static_cast<unsigned long long>(kRuns),
                    static_cast<long long>(kBudget.count()));
    }

    // Paths in args are relative to the scratch directory. The settings are taken by value, so the
    // caller's copy keeps its own working directory. The concurrent test calls this from several
    // threads at once, so it must not change the fixture.
    ProcessResult render(const std::vector<std::string>& args,
                         RunSettings settings = {}) const {
        settings.working_directory = scratch.path();
        return run_binary(kBinary, args, settings);
    }

    // The single-worker render of the whole image; its pixels, or nothing on failure.
    std::optional<std::string> whole_pixels(const SoakScene& scene) const {
        const ProcessResult run = render({"scene.cfg", "-o", "whole.ppm", "--threads", "1"});
        // EXPECT is used here because the ASSERT macros return without a value and do not compile
        // in a function that returns one. The caller turns a missing result into a fatal failure.
        EXPECT_EQ(run.exit_status, 0) << run.standard_error;
        EXPECT_TRUE(is_summary(run.standard_error, 1, scene.width, scene.height))
            << run.standard_error;
        if (run.exit_status != 0 || !scratch.exists("whole.ppm")) return std::nullopt;
        const std::string image = scratch.read("whole.ppm");
        const std::string header = header_of(scene);
        EXPECT_EQ(image.size(), header.size() + scene.width * scene.height * 3);
        if (!image.starts_with(header)) return std::nullopt;
        // The header is cut off, so expected_image can count offsets from the first pixel.
        return image.substr(header.size());
    }

    ScratchDirectory scratch;
};

TEST_F(RenderSoak, EveryWindowIsACropOfTheSingleWorkerImage) {
    Random random(kSeed);
    const SoakClock::time_point start = SoakClock::now();
    const std::uint64_t processors = available_processor_count();
    std::uint64_t scenes = 0;
    std::uint64_t windows = 0;
    for (; scenes < kRuns && !out_of_time(start); ++scenes) {
        const SoakScene scene = random_scene(random);
        scratch.write("scene.cfg", scene.text);
        const std::optional<std::string> pixels = whole_pixels(scene);
        // Fatal, because without the whole image there is nothing to compare the windows with.
        ASSERT_TRUE(pixels) << "scene " << scenes << ":\n" << scene.text;

        for (int k = 0; k < kWindowsPerScene; ++k, ++windows) {
            const Window window = random_window(random, scene);
            const Crop crop = crop_of(window, scene);
            // Every window writes to the same path, and the test never creates the out directory
            // itself: the first run has to.
            std::vector<std::string> args{"scene.cfg", "-o", "out/window.ppm"};
            const auto options = window_options(window);
            args.insert(args.end(), options.begin(), options.end());
            // The worker count comes from the option, the variable or the processors.
            RunSettings settings;
            // Stands when neither the option nor the variable is given.
            std::uint64_t requested = processors;
            // Ranges from 0 to 8, so the floor of one worker is tried too. It is drawn before the
            // switch in all three cases, so each window uses the same number of draws here.
            const std::uint64_t threads = random.below(9);
            switch (random.below(3)) {
                case 0:
                    args.insert(args.end(), {"--threads", std::to_string(threads)});
                    requested = threads;
                    break;
                case 1:
                    // run_binary removes this variable from the child's environment before it
                    // applies the settings, so this value reaches the child, and in the default
                    // case none inherited from the shell does.
                    settings.environment["TAVELORN_RAYTRACER_THREADS"] =
                        std::to_string(threads);
                    requested = threads;
                    break;
                default:
                    break;
            }
            const ProcessResult run = render(args, settings);
            const std::string context =
                concat("seed ", kSeed, " scene ", scenes, " window ", k, ":\n", scene.text,
                       ::testing::PrintToString(args));
            ASSERT_EQ(run.exit_status, 0) << context << run.standard_error;
            EXPECT_TRUE(is_summary(run.standard_error, expected_workers(requested, crop),
                                   crop.x1 - crop.x0, crop.y1 - crop.y0))
                << context << run.standard_error;
            ASSERT_EQ(scratch.read("out/window.ppm"), expected_image(*pixels, scene, crop))
                << context;
        }
    }
    std::printf("soak: %llu scenes, %llu windows compared\n",
                static_cast<unsigned long long>(scenes),
                static_cast<unsigned long long>(windows));
    // A soak whose bounds let no scene run fails instead of passing without having compared
    // anything.
    EXPECT_GT(windows, 0u);
}

TEST_F(RenderSoak, RunsStartedTogetherShareOutputAndProgressDirectories) {
    // The shifted seed gives this test other scenes than the first one, while SOAK_SEED still
    // replays both.
    Random random(kSeed + 1);
    const SoakClock::time_point start = SoakClock::now();
    // With the defaults the limits are 30 rounds and 600 / 10 + 1 = 61 seconds. The minimum of one
    // round and the added second let a round start even when the division gives zero.
    std::uint64_t rounds = 0;
    // A tenth of the scenes, each a round of runs at once; the budget is shared with the
    // sequential test, so this one stops at a tenth of it.
    for (; rounds < std::max<std::uint64_t>(kRuns / 10, 1) &&
           SoakClock::now() - start < kBudget / 10 + std::chrono::seconds(1);
         ++rounds) {
        const SoakScene scene = random_scene(random);
        scratch.write("scene.cfg", scene.text);
        const std::optional<std::string> pixels = whole_pixels(scene);
        ASSERT_TRUE(pixels) << scene.text;
        const Window window = random_window(random, scene);
        const Crop crop = crop_of(window, scene);
        const std::string expected = expected_image(*pixels, scene, crop);

        // None of these directories exists yet: every run races to create them.
        const std::string out = concat("out/round", rounds, "/a/b");
        // The round number makes the directories new each time, so the listing at the end of a
        // round holds nothing from an earlier one.
        const std::string status = concat("status/round", rounds, "/c");
        // Sized before any thread starts and not resized after, so each thread can write its own
        // element without a lock.
        std::vector<ProcessResult> results(kConcurrentRuns);
        std::vector<std::uint64_t> requested(kConcurrentRuns);
        std::vector<std::thread> runners;
        for (int k = 0; k < kConcurrentRuns; ++k) {
            // Drawn on the main thread: the generator has no lock and must not be used from the
            // runners.
            requested[k] = 1 + random.below(8);
            // The last two runs write the same image file and the same progress file.
            const bool shared = k >= kConcurrentRuns - 2;
            std::vector<std::string> args{
                "scene.cfg",
                "-o",
                shared ? out + "/shared.ppm" : concat(out, "/image", k, ".ppm"),
                "--progress-file",
                shared ? status + "/shared.json" : concat(status, "/p", k, ".json"),
                "--threads",
                std::to_string(requested[k])};
            const auto options = window_options(window);
            args.insert(args.end(), options.begin(), options.end());
            // k and args are captured by value because both change or end with this pass of the
            // loop, while the thread may still need them. results outlives the threads, which are
            // joined below.
            runners.emplace_back([this, &results, k, args] { results[k] = render(args); });
        }
        // Joining comes before any assertion. A fatal one returns from the test, and destroying a
        // thread that has not been joined ends the whole process.
        for (std::thread& runner : runners) runner.join();

        const std::string context =
            concat("seed ", kSeed + 1, " round ", rounds, ":\n", scene.text);
        std::vector<std::string> status_files;
        for (int k = 0; k < kConcurrentRuns; ++k) {
            const ProcessResult& run = results[k];
            ASSERT_EQ(run.exit_status, 0) << context << run.standard_error;
            EXPECT_TRUE(is_summary(run.standard_error, expected_workers(requested[k], crop),
                                   crop.x1 - crop.x0, crop.y1 - crop.y0))
                << context << run.standard_error;
            // The two sharing runs are held to their exit status and summary above; their common
            // image is checked once after the loop.
            if (k >= kConcurrentRuns - 2) continue;
            EXPECT_EQ(scratch.read(concat(out, "/image", k, ".ppm")), expected) << context;
            // Each run's own progress file ends on its complete snapshot.
            const std::string progress = scratch.read(concat(status, "/p", k, ".json"));
            // Progress is counted in rows: for 7 rows this looks for
            // "completed_units":7,"total_units":7 and a comma. The last comma keeps a total of 70
            // from matching.
            EXPECT_NE(progress.find(concat(R"("completed_units":)", crop.y1 - crop.y0,
                                           R"(,"total_units":)", crop.y1 - crop.y0, ",")),
                      std::string::npos)
                << context << progress;
            status_files.push_back(concat("p", k, ".json"));
        }
        // Identical bytes written over each other still give the one image.
        EXPECT_EQ(scratch.read(out + "/shared.ppm"), expected) << context;
        // Nothing but the progress files is left beside them.
        status_files.push_back("shared.json");
        std::vector<std::string> found;
        // Directory order is unspecified, so both lists are sorted before they are compared. A
        // temporary file left behind would show up as an extra name.
        for (const auto& entry : std::filesystem::directory_iterator(scratch.path() / status)) {
            found.push_back(entry.path().filename().string());
        }
        std::ranges::sort(found);
        std::ranges::sort(status_files);
        EXPECT_EQ(found, status_files) << context;
    }
    std::printf("soak: %llu concurrent rounds of %d runs\n",
                static_cast<unsigned long long>(rounds), kConcurrentRuns);
    EXPECT_GT(rounds, 0u);
}

}  // namespace
}  // namespace tavelorn::testing
