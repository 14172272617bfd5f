/*
 * Pins the single line of JSON in which the run of a tile is kept: what format_run_record writes
 * and what parse_run_record accepts. The tests start from ended_record() and change a few fields,
 * or replace one piece of a good text so that a single thing is wrong with it. A field that is
 * broken costs the whole record, whereas an optional field that is absent reads as unset. For a
 * record without a class, the class and the wording of the failure are worked out from how the run
 * ended.
 */
#include "tiles/state/tile_run_record.h"

#include <gtest/gtest.h>

namespace tavelorn {
namespace {

// A run that exited by itself on a full disk, which sorts as a transient failure. The signal,
// scene, image, class and earlier attempts stay unset, so later tests also use it as the record of
// an older wrapper.
TileRunRecord ended_record() {
    TileRunRecord record;
    record.plan_id = "0123456789abcdef";
    record.tile = 7;
    record.host = "node-3";
    record.pid = 4242;
    // Milliseconds since the Unix epoch. The last three digits must come out as the fractions .282
    // and .001, the second of which shows that leading zeros are kept.
    record.started_unix_ms = 1'797'226'155'282;
    record.ended_unix_ms = 1'797'226'160'001;
    record.exit_status = 2;
    record.last_line = "tavelorn_raytracer_error:No space left on device (os error 28)";
    return record;
}

TEST(TileRunRecord, WritesOneLineThatReadsBack) {
    const TileRunRecord record = ended_record();
    const std::string text = format_run_record(record);
    // The whole text is compared, so the order of the keys and the final newline are fixed too. An
    // unset signal is written as null, but an unset renderer_pid, scene, image or class leaves no
    // key at all.
    EXPECT_EQ(text,
              "{\"schema\":\"tavelorn.tile-run.v1\",\"plan_id\":\"0123456789abcdef\","
              "\"tile\":7,\"host\":\"node-3\",\"pid\":4242,"
              "\"started\":\"2026-12-14T05:29:15.282Z\",\"started_unix_ms\":1797226155282,"
              "\"ended\":\"2026-12-14T05:29:20.001Z\",\"ended_unix_ms\":1797226160001,"
              "\"exit_status\":2,\"signal\":null,\"last_line\":\"tavelorn_raytracer_error:No "
              "space left on device (os error 28)\"}\n");
    EXPECT_EQ(parse_run_record(text), record);

    // A run still going has no end time, no exit status and no last line; it must read back as
    // such and not be refused as incomplete.
    TileRunRecord started = record;
    started.ended_unix_ms.reset();
    started.exit_status.reset();
    started.last_line.clear();
    EXPECT_EQ(parse_run_record(format_run_record(started)), started);
}

TEST(TileRunRecord, ALineThatIsNotUtf8IsReplacedNotThrown) {
    TileRunRecord record = ended_record();
    // The byte 0xff occurs nowhere in valid UTF-8, and JSON text has to be UTF-8.
    record.last_line = "bad \xff byte";
    const auto back = parse_run_record(format_run_record(record));
    ASSERT_TRUE(back);
    // The bad byte becomes U+FFFD, which takes three bytes, so the line grows by two while the
    // text around it stays.
    EXPECT_EQ(back->last_line, "bad \xef\xbf\xbd byte");
}

TEST(TileRunRecord, AnythingButAWholeRecordIsNone) {
    const std::string whole = format_run_record(ended_record());
    // An empty text, one cut off halfway, another schema, a negative tile and a pid that is a
    // string. The lengths 8 and 10 are those of the pieces replaced, so they must follow any
    // change to the tile or pid in ended_record().
    const std::string kBroken[] = {
        "",
        whole.substr(0, whole.size() / 2),
        "{\"schema\":\"tavelorn.task-progress.v1\"}",
        std::string(whole).replace(whole.find("\"tile\":7"), 8, "\"tile\":-1"),
        std::string(whole).replace(whole.find("\"pid\":4242"), 10, "\"pid\":\"x\""),
    };
    for (const std::string& text : kBroken) EXPECT_FALSE(parse_run_record(text)) << text;
}

// The fields the wrapper adds read back; a record without them (an older wrapper's) still
// reads, with no scene, so that its tile is never taken as done.
TEST(TileRunRecord, TheSceneTheRendererAndTheImageReadBack) {
    TileRunRecord record = ended_record();
    // The error line stays although the status is now 0: the parser does not check that the two
    // agree.
    record.exit_status = 0;
    record.renderer_pid = 4243;
    record.scene = SceneFingerprint{42, std::string(64, 'a')};
    // The third number is 2^64 - 1 and the change time is a negative number of 19 digits. Both
    // need more than the 53 bits of a double, so a parser that went through floating point would
    // return other values.
    record.image = TileImageIdentity{1'242, 2'049, 18'446'744'073'709'551'615u,
                                     std::string(64, 'b'), -1'797'226'155'300'000'001};
    const std::string text = format_run_record(record);
    // The renderer's pid follows the wrapper's directly.
    EXPECT_NE(text.find(",\"pid\":4242,\"renderer_pid\":4243,"), std::string::npos) << text;
    EXPECT_EQ(parse_run_record(text), record);
    // A missing change time must not cost the rest of the image's identity.
    record.image->changed_ns.reset();
    EXPECT_EQ(parse_run_record(format_run_record(record)), record);
    const auto older = parse_run_record(format_run_record(ended_record()));
    ASSERT_TRUE(older);
    EXPECT_FALSE(older->scene);
    EXPECT_FALSE(older->image);
}

// A process id that a 32-bit pid_t would truncate (to -1 or 0, which kill(2) takes for
// "every process" and "my group"), a signal or exit status no process has: no record.
TEST(TileRunRecord, NumbersOutOfRangeAreNoRecord) {
    const std::string whole = format_run_record(ended_record());
    // Edits a fresh copy, so the cases do not add up. The piece must occur in the text: otherwise
    // find gives npos and replace throws.
    const auto with = [&](const std::string& from, const std::string& to) {
        return std::string(whole).replace(whole.find(from), from.size(), to);
    };
    struct Case {
        std::string text;
        bool valid;
    };
    // The largest pid accepted is 2^31 - 1. Cut to 32 bits, 4294967295 would become -1 and
    // 4294967296 would become 0. Signals pass up to 64 but not at 0, and exit statuses of -1 and
    // 256 lie just outside one byte. The valid rows keep the limits from being drawn too tight.
    const Case kCases[] = {
        {with("\"pid\":4242", "\"pid\":2147483647"), true},
        {with("\"pid\":4242", "\"pid\":4294967295"), false},
        {with("\"pid\":4242", "\"pid\":4294967296"), false},
        {with("\"pid\":4242", "\"pid\":18446744073709551615"), false},
        {with("\"pid\":4242", "\"pid\":0"), false},
        {with("\"pid\":4242", "\"pid\":4242,\"renderer_pid\":-1"), false},
        {with("\"pid\":4242", "\"pid\":4242,\"renderer_pid\":4294967295"), false},
        {with("\"exit_status\":2,\"signal\":null", "\"exit_status\":null,\"signal\":64"), true},
        {with("\"exit_status\":2,\"signal\":null",
              "\"exit_status\":null,\"signal\":4294967296"),
         false},
        {with("\"exit_status\":2,\"signal\":null", "\"exit_status\":null,\"signal\":0"), false},
        {with("\"exit_status\":2", "\"exit_status\":256"), false},
        {with("\"exit_status\":2", "\"exit_status\":-1"), false},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(parse_run_record(c.text).has_value(), c.valid) << c.text;
}

// The class and the earlier attempts read back; a record without them (an older
// wrapper's) reads with its class told by its line; a broken attempt is no record.
TEST(TileRunRecord, TheClassAndTheEarlierAttemptsReadBack) {
    TileRunRecord record = ended_record();
    record.end_class = TileEndClass::kFailedTransient;
    TileRunRecord first = ended_record();
    first.host = "node-1";
    first.exit_status.reset();
    first.signal = 9;
    // Longer than kMaxAttemptLine, so as_attempt has to cut it; this bounds what each retry adds
    // to the record.
    first.last_line = std::string(500, 'x');
    record.earlier_attempts = {as_attempt(first), as_attempt(ended_record())};
    EXPECT_EQ(record.earlier_attempts[0].last_line.size(), kMaxAttemptLine);
    // No class was set on this run: as_attempt worked it out from signal 9.
    EXPECT_EQ(record.earlier_attempts[0].end_class, TileEndClass::kFailedTransient);
    const std::string text = format_run_record(record);
    EXPECT_NE(text.find(",\"end_class\":\"failed_transient\",\"attempts\":[{\"host\":"
                        "\"node-1\",\"started_unix_ms\":1797226155282,"
                        "\"ended_unix_ms\":1797226160001,\"exit_status\":null,\"signal\":9,"
                        "\"end_class\":\"failed_transient\",\"last_line\":\"xxx"),
              std::string::npos)
        << text;
    EXPECT_EQ(parse_run_record(text), record);
    // Two earlier attempts and the run itself make three.
    EXPECT_EQ(attempts_note(record), " after 3 attempts");
    EXPECT_EQ(failure_heading(record), "failed transiently after 3 attempts");

    const auto older = parse_run_record(format_run_record(ended_record()));
    ASSERT_TRUE(older);
    EXPECT_FALSE(older->end_class);
    EXPECT_TRUE(older->earlier_attempts.empty());
    // The stored class is empty, so this one comes from "(os error 28)" at the end of the last
    // line.
    EXPECT_EQ(end_class_of(*older), TileEndClass::kFailedTransient);
    EXPECT_EQ(failure_heading(*older), "failed transiently");

    // Only the first match is replaced. The run's own signal is null, so "signal":9 finds the
    // first attempt's.
    const auto with = [&](const std::string& from, const std::string& to) {
        return std::string(text).replace(text.find(from), from.size(), to);
    };
    // An unknown class name, an attempt that is not an object, a host that is a number, a signal
    // above 64, and an attempt without a class. The run itself may lack a class, but an attempt
    // may not.
    const std::string kBroken[] = {
        with("\"end_class\":\"failed_transient\",\"attempts\"",
             "\"end_class\":\"flaky\",\"attempts\""),
        with("\"attempts\":[", "\"attempts\":[1,"),
        with("\"attempts\":[{\"host\":\"node-1\"", "\"attempts\":[{\"host\":1"),
        with("\"signal\":9", "\"signal\":65"),
        with("\"signal\":9,\"end_class\":\"failed_transient\"", "\"signal\":9"),
    };
    for (const std::string& broken : kBroken) EXPECT_FALSE(parse_run_record(broken)) << broken;
}

TEST(TileRunRecord, TheFailureTextDropsTheRenderersPrefix) {
    struct Case {
        const char* last_line;
        std::optional<int> exit_status;
        const char* expected;
    };
    // Only the renderer's own prefix is cut; a panic's line passes unchanged. With no line at all,
    // the exit status is put into words so that the text is not empty.
    const Case kCases[] = {
        {"tavelorn_raytracer_error:Is a directory (os error 21)", 2,
         "Is a directory (os error 21)"},
        {"thread 'main' panicked", 101, "thread 'main' panicked"},
        {"", 3, "exit status 3"},
    };
    for (const Case& c : kCases) {
        TileRunRecord record = ended_record();
        record.last_line = c.last_line;
        record.exit_status = c.exit_status;
        EXPECT_EQ(run_failure_text(record), c.expected);
    }
}

}  // namespace
}  // namespace tavelorn
