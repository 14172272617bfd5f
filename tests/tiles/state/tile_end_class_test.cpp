/*
 * Pins how the end of a render is sorted into done, failed transiently or failed permanently, and
 * what hangs on that class. classify_renderer_end judges a process by its exit status, its signal
 * and its last line, while classify_failure_text has only an error text to go by. The class is
 * then turned into a name, into an exit status, or compared with another to find the worse.
 * retry_delay is tested apart from these, as it depends on a first delay and the number of the
 * retry alone.
 */
#include "tiles/state/tile_end_class.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tiles/commands/render.h"

namespace tavelorn {
namespace {

constexpr auto kDone = TileEndClass::kDone;
constexpr auto kTransient = TileEndClass::kFailedTransient;
constexpr auto kPermanent = TileEndClass::kFailedPermanent;

// The renderer's own endings, as its error lines and statuses tell them.
TEST(TileEndClass, SortsHowTheRendererEnded) {
    // Each row sets either exit_status or signal and leaves the other empty, as a process either
    // exits or is killed.
    struct Case {
        std::optional<int> exit_status;
        std::optional<int> signal;
        const char* last_line;
        TileEndClass expected;
    };
    // The exit status alone does not settle a failure: 2 and 101 both occur in transient and in
    // permanent rows, so the last line decides between them. The signals 9, 6 and 15 come out
    // transient whatever the line says, even when it is empty or is the JSON line of the done row.
    const Case kCases[] = {
        {0, {}, R"({"renderer":"tavelorn-raytracer-korvel","threads":1})", kDone},
        // Shortages and faults of the machine.
        {2, {}, "tavelorn_raytracer_error:No space left on device (os error 28)", kTransient},
        {2, {}, "tavelorn_raytracer_error:Disk quota exceeded (os error 122)", kTransient},
        {2, {}, "tavelorn_raytracer_error:Cannot allocate memory (os error 12)", kTransient},
        {2, {}, "tavelorn_raytracer_error:Input/output error (os error 5)", kTransient},
        {2, {}, "tavelorn_raytracer_error:Too many open files (os error 24)", kTransient},
        {2, {}, "tavelorn_raytracer_error:Stale file handle (os error 116)", kTransient},
        {2, {}, "tavelorn_raytracer_error:failed to write whole buffer", kTransient},
        {101,
         {},
         "failed to spawn thread: Resource temporarily unavailable (os error 11)",
         kTransient},
        // The out-of-memory killer, a node going down, an allocation that aborted.
        {{}, 9, "", kTransient},
        {{}, 6, "memory allocation of 1048576 bytes failed", kTransient},
        {{}, 15, R"({"renderer":"tavelorn-raytracer-korvel","threads":1})", kTransient},
        // The plan's inputs: the same run fails the same way anywhere.
        {2, {}, "tavelorn_raytracer_error:No such file or directory (os error 2)", kPermanent},
        {2, {}, "tavelorn_raytracer_error:Permission denied (os error 13)", kPermanent},
        {2, {}, "tavelorn_raytracer_error:Is a directory (os error 21)", kPermanent},
        {2, {}, "tavelorn_raytracer_error:Not a directory (os error 20)", kPermanent},
        {2, {}, "tavelorn_raytracer_error:Read-only file system (os error 30)", kPermanent},
        {2, {}, "tavelorn_raytracer_error:stream did not contain valid UTF-8", kPermanent},
        {2, {}, "tavelorn_raytracer_error:--output is required", kPermanent},
        {2, {}, "tavelorn_raytracer_error:missing value for --threads", kPermanent},
        {101, {}, "renderer worker stopped", kPermanent},
        {3, {}, "", kPermanent},
        // Only a whole "(os error N)" at the end counts.
        {2, {}, "tavelorn_raytracer_error:scene (os error 28) is odd", kPermanent},
        {2, {}, "tavelorn_raytracer_error:x (os error 28x)", kPermanent},
        {2, {}, "tavelorn_raytracer_error:x (os error )", kPermanent},
        {2, {}, "tavelorn_raytracer_error:x (os error 99999999999999999999)", kPermanent},
    };
    for (const Case& c : kCases) {
        // The signal is printed because the line alone does not single out a row: the JSON line
        // comes with status 0 and with signal 15, the empty line with signal 9 and with status 3.
        EXPECT_EQ(classify_renderer_end(c.exit_status, c.signal, c.last_line), c.expected)
            << c.last_line << " / " << c.signal.value_or(0);
    }
}

// The wrapper's own failure texts are sorted the same way.
TEST(TileEndClass, SortsTheWrappersFailures) {
    // The text lacks the renderer's prefix, so the number at its end has to be enough.
    EXPECT_EQ(classify_failure_text("cannot reserve room for /t/tile-0.run.json: No space "
                                    "left on device (os error 28)"),
              kTransient);
    // These two texts name no system error and come out permanent: the same plan would meet the
    // same changed scene or the same missing tile again.
    EXPECT_EQ(classify_failure_text("the scene s.cfg changed since the plan was made; plan "
                                    "again with --overwrite and render the tiles again"),
              kPermanent);
    EXPECT_EQ(classify_failure_text("no tile 9 in m.json: it has tiles 0 to 3"), kPermanent);
}

TEST(TileEndClass, NamesAndStatusesAreOneSetOfFacts) {
    for (const TileEndClass end_class : {kDone, kTransient, kPermanent}) {
        // Run records store the class under this name, so a name that did not parse back would
        // make a saved record unreadable.
        EXPECT_EQ(parse_end_class(end_class_name(end_class)), end_class);
    }
    EXPECT_EQ(end_class_name(kTransient), "failed_transient");
    // A beginning shared by both failure names is not taken for either of them.
    EXPECT_FALSE(parse_end_class("failed"));
    EXPECT_EQ(exit_status_of(kDone), 0);
    EXPECT_EQ(exit_status_of(kTransient), 75);
    EXPECT_EQ(exit_status_of(kPermanent), 2);
    // The order is done, transient, permanent. The worse class stands second, first and second
    // again, so a function that returned a fixed argument would fail.
    EXPECT_EQ(worse_end(kTransient, kPermanent), kPermanent);
    EXPECT_EQ(worse_end(kPermanent, kDone), kPermanent);
    EXPECT_EQ(worse_end(kDone, kTransient), kTransient);
}

TEST(RetryDelay, DoublesUpToEightTimesTheFirst) {
    using std::chrono::milliseconds;
    // Retries count from 1: retry 1 waits the first delay, retry 4 waits 1000 * 2 * 2 * 2 = 8000
    // ms, and from there the delay stays flat.
    const milliseconds kExpected[] = {milliseconds(1000), milliseconds(2000),
                                      milliseconds(4000), milliseconds(8000),
                                      milliseconds(8000), milliseconds(8000)};
    for (std::uint64_t retry = 1; retry <= std::size(kExpected); ++retry) {
        EXPECT_EQ(retry_delay(milliseconds(1000), retry), kExpected[retry - 1]) << retry;
    }
    // A first delay of zero stays zero, which turns the waiting off.
    EXPECT_EQ(retry_delay(milliseconds(0), 3), milliseconds(0));
    // 8 * 250 = 2000, so the last retry allowed has already reached the cap; retry 3 would still
    // give 1000.
    EXPECT_EQ(retry_delay(milliseconds(250), kMaxRetries), milliseconds(2000));
}

}  // namespace
}  // namespace tavelorn
