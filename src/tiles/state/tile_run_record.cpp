/*
 * Writes a tile's run record as one line of JSON, reads it back strictly, and words its outcome
 * for messages. format_run_record and parse_run_record must agree on the keys and on which of them
 * may be null or absent; attempt_json and parse_attempt do the same for the earlier attempts
 * nested inside. Reading is all or nothing: a known key with an unfit value refuses the whole
 * record. When a run is repeated, as_attempt condenses its record into the form that
 * earlier_attempts holds, and the note and heading functions count those.
 */
#include "tiles/state/tile_run_record.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "tiles/system/tile_io.h"

namespace tavelorn {

namespace {

using Json = nlohmann::ordered_json;

// A record is a few hundred bytes plus one line of the renderer's.
constexpr std::uint64_t kMaxRecordBytes = 256 * 1024;
constexpr std::string_view kRendererErrorPrefix = "tavelorn_raytracer_error:";

// An empty value is written as null, so the key stays in the record; the parser insists on some of
// these keys being there.
Json optional_number(const auto& value) { return value ? Json(*value) : Json(nullptr); }

constexpr std::int64_t kMaxExitStatus = 255;

// Only integers within [low, high]: get<std::int64_t> would wrap 2^64 - 1 to -1.
bool in_range(const Json& value, std::int64_t low, std::int64_t high) {
    // The library marks a number as unsigned when it parses one without a minus sign, so this
    // branch takes the usual values. The limit high must not be negative, since the cast would
    // turn it into a huge one; a low of zero or less is met by any unsigned number.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(high) &&
               (low <= 0 || number >= static_cast<std::uint64_t>(low));
    }
    // Only signed integers get this far with a chance; a fraction such as 3.0 is not an integer to
    // the library and is refused.
    return value.is_number_integer() && value.get<std::int64_t>() >= low &&
           value.get<std::int64_t>() <= high;
}

// A key that is absent, null or an integer in [low, high]; false for anything else.
bool optional_int_of(const Json& object, const char* key, std::optional<int>& into,
                     std::int64_t low, std::int64_t high) {
    const auto found = object.find(key);
    // The target is left as it was, so the caller must pass it in empty.
    if (found == object.end() || found->is_null()) return true;
    if (!in_range(*found, low, high)) return false;
    // The cast keeps the value only because the range was checked first, with limits that fit an
    // int.
    into = static_cast<int>(found->get<std::int64_t>());
    return true;
}

Json attempt_json(const TileAttempt& attempt) {
    return {{"host", attempt.host},
            {"started_unix_ms", attempt.started_unix_ms},
            {"ended_unix_ms", attempt.ended_unix_ms},
            {"exit_status", optional_number(attempt.exit_status)},
            {"signal", optional_number(attempt.signal)},
            {"end_class", end_class_name(attempt.end_class)},
            {"last_line", attempt.last_line}};
}

std::optional<TileAttempt> parse_attempt(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    TileAttempt attempt;
    const auto host = object.find("host");
    const auto started = object.find("started_unix_ms");
    const auto ended = object.find("ended_unix_ms");
    const auto end_class = object.find("end_class");
    const auto line = object.find("last_line");
    // The range is symmetric, so the lowest 64-bit value is the one integer it shuts out.
    constexpr std::int64_t kAnyTime = std::numeric_limits<std::int64_t>::max();
    // Each iterator is compared with end() before it is dereferenced, so the order within each
    // pair of tests matters.
    if (host == object.end() || !host->is_string() || started == object.end() ||
        !in_range(*started, -kAnyTime, kAnyTime) || ended == object.end() ||
        !in_range(*ended, -kAnyTime, kAnyTime) || end_class == object.end() ||
        !end_class->is_string() || line == object.end() || !line->is_string() ||
        !optional_int_of(object, "exit_status", attempt.exit_status, 0, kMaxExitStatus) ||
        !optional_int_of(object, "signal", attempt.signal, 1, kMaxSignalNumber)) {
        return std::nullopt;
    }
    const auto parsed_class = parse_end_class(end_class->get<std::string>());
    // An unknown class name refuses the attempt, and with it the record that contains it.
    if (!parsed_class) return std::nullopt;
    attempt.host = host->get<std::string>();
    attempt.started_unix_ms = started->get<std::int64_t>();
    attempt.ended_unix_ms = ended->get<std::int64_t>();
    attempt.end_class = *parsed_class;
    attempt.last_line = line->get<std::string>();
    return attempt;
}

}  // namespace

// Gives UTC with milliseconds: 86401500 becomes "1970-01-02T00:00:01.500Z".
std::string utc_text(std::int64_t unix_ms) {
    using namespace std::chrono;
    const sys_time<milliseconds> time{milliseconds(unix_ms)};
    // floor rounds towards the past, so the time of day is not negative even before 1970: -1 falls
    // on 1969-12-31 at 23:59:59.999, where truncation would have picked the next day.
    const auto day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()),
                  static_cast<long long>(clock.hours().count()),
                  static_cast<long long>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()),
                  static_cast<long long>(clock.subseconds().count()));
    return text;
}

// Keys keep the order they are added in, since the JSON type is the ordered one. The "started" and
// "ended" texts are for people: parse_run_record reads only the millisecond numbers, so both must
// come from the same values.
std::string format_run_record(const TileRunRecord& record) {
    Json document = {
        {"schema", kTileRunSchema}, {"plan_id", record.plan_id}, {"tile", record.tile},
        {"host", record.host},      {"pid", record.pid},
    };
    // Left out rather than written as null, because the parser refuses a null here. The scene,
    // image, end class and attempts are also left out when there are none.
    if (record.renderer_pid) document["renderer_pid"] = *record.renderer_pid;
    document["started"] = utc_text(record.started_unix_ms);
    document["started_unix_ms"] = record.started_unix_ms;
    document["ended"] =
        record.ended_unix_ms ? Json(utc_text(*record.ended_unix_ms)) : Json(nullptr);
    // Null while the run has no end yet; the key itself must be written, or the record cannot be
    // read back.
    document["ended_unix_ms"] = optional_number(record.ended_unix_ms);
    document["exit_status"] = optional_number(record.exit_status);
    document["signal"] = optional_number(record.signal);
    if (record.scene) {
        document["scene"] = {{"size", record.scene->size}, {"sha256", record.scene->sha256}};
    }
    if (record.image) {
        document["image"] = {{"size", record.image->size},
                             {"device", record.image->device},
                             {"inode", record.image->inode},
                             {"sha256", record.image->sha256}};
        if (record.image->changed_ns)
            document["image"]["changed_ns"] = *record.image->changed_ns;
    }
    document["last_line"] = record.last_line;
    if (record.end_class) document["end_class"] = end_class_name(*record.end_class);
    if (!record.earlier_attempts.empty()) {
        Json attempts = Json::array();
        for (const TileAttempt& attempt : record.earlier_attempts) {
            attempts.push_back(attempt_json(attempt));
        }
        document["attempts"] = std::move(attempts);
    }
    // The renderer's line need not be UTF-8: such bytes become U+FFFD.
    return document.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<TileRunRecord> parse_run_record(std::string_view text) {
    // The last argument turns exceptions off: malformed text gives a discarded value, which the
    // next line tests for.
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    // Returns a pointer into the document, so a null pointer means an absent key, while a JSON
    // null is a value that each caller must deal with.
    const auto member = [&](const char* key) -> const Json* {
        const auto found = document.find(key);
        return found == document.end() ? nullptr : &*found;
    };
    const Json* schema = member("schema");
    if (schema == nullptr || *schema != kTileRunSchema) return std::nullopt;
    TileRunRecord record;
    const auto text_of = [&](const char* key, std::string& into) {
        const Json* value = member(key);
        if (value == nullptr || !value->is_string()) return false;
        into = value->get<std::string>();
        return true;
    };
    // An absent key fails even when nullable is set; nullable lets only an explicit null pass, and
    // then the target keeps its earlier value.
    const auto integer_of = [&](const char* key, auto& into, bool nullable,
                                std::int64_t low = std::numeric_limits<std::int64_t>::min(),
                                std::int64_t high = std::numeric_limits<std::int64_t>::max()) {
        const Json* value = member(key);
        if (value == nullptr) return false;
        if (value->is_null()) return nullable;
        if (!in_range(*value, low, high)) return false;
        into = value->get<std::int64_t>();
        return true;
    };
    // A negative number is parsed as signed and so refused, while the full 64-bit unsigned range
    // is accepted, as device and inode numbers may need.
    const auto unsigned_of = [](const Json& object, const char* key, std::uint64_t& into) {
        const auto found = object.find(key);
        if (found == object.end() || !found->is_number_unsigned()) return false;
        into = found->get<std::uint64_t>();
        return true;
    };
    const auto string_of = [](const Json& object, const char* key, std::string& into) {
        const auto found = object.find(key);
        if (found == object.end() || !found->is_string()) return false;
        into = found->get<std::string>();
        return true;
    };
    // The -1 does not survive: tile is required and must be at least 0, so the cast to unsigned
    // further down keeps its value.
    std::int64_t tile = -1;
    std::optional<std::int64_t> ended;
    // Held in 64 bits because integer_of assigns that type; they are narrowed to int at the end,
    // once their ranges are known to hold.
    std::optional<std::int64_t> exit_status;
    std::optional<std::int64_t> signal;
    if (!text_of("plan_id", record.plan_id) || !text_of("host", record.host) ||
        !text_of("last_line", record.last_line) || !integer_of("tile", tile, false, 0) ||
        !integer_of("pid", record.pid, false, 1, kMaxProcessId) ||
        !integer_of("started_unix_ms", record.started_unix_ms, false) ||
        !integer_of("ended_unix_ms", ended, true) ||
        !integer_of("exit_status", exit_status, true, 0, kMaxExitStatus) ||
        !integer_of("signal", signal, true, 1, kMaxSignalNumber)) {
        return std::nullopt;
    }
    // The key may be absent, but if it is there it must hold a process number.
    if (member("renderer_pid") != nullptr) {
        std::int64_t renderer_pid = 0;
        if (!integer_of("renderer_pid", renderer_pid, false, 1, kMaxProcessId)) {
            return std::nullopt;
        }
        record.renderer_pid = renderer_pid;
    }
    if (const Json* scene = member("scene"); scene != nullptr) {
        SceneFingerprint fingerprint;
        if (!scene->is_object() || !unsigned_of(*scene, "size", fingerprint.size) ||
            !string_of(*scene, "sha256", fingerprint.sha256)) {
            return std::nullopt;
        }
        record.scene = std::move(fingerprint);
    }
    if (const Json* image = member("image"); image != nullptr) {
        TileImageIdentity identity;
        if (!image->is_object() || !unsigned_of(*image, "size", identity.size) ||
            !unsigned_of(*image, "device", identity.device) ||
            !unsigned_of(*image, "inode", identity.inode) ||
            !string_of(*image, "sha256", identity.sha256)) {
            return std::nullopt;
        }
        // An image entry without a change time is still accepted, and the identity then has none.
        if (const auto changed = image->find("changed_ns"); changed != image->end()) {
            if (!changed->is_number_integer()) return std::nullopt;
            identity.changed_ns = changed->get<std::int64_t>();
        }
        record.image = std::move(identity);
    }
    if (const Json* end_class = member("end_class"); end_class != nullptr) {
        if (!end_class->is_string()) return std::nullopt;
        record.end_class = parse_end_class(end_class->get<std::string>());
        // Without this test, an unknown name would look like a record that has no class, and
        // end_class_of would derive one.
        if (!record.end_class) return std::nullopt;
    }
    if (const Json* attempts = member("attempts"); attempts != nullptr) {
        if (!attempts->is_array()) return std::nullopt;
        // The attempts keep their order in the array, and a single unfit one refuses the record.
        for (const Json& item : *attempts) {
            auto attempt = parse_attempt(item);
            if (!attempt) return std::nullopt;
            record.earlier_attempts.push_back(std::move(*attempt));
        }
    }
    record.tile = static_cast<std::uint64_t>(tile);
    record.ended_unix_ms = ended;
    if (exit_status) record.exit_status = static_cast<int>(*exit_status);
    if (signal) record.signal = static_cast<int>(*signal);
    return record;
}

// A file that cannot be read and text that is not a record give the same empty result, so the
// caller cannot tell them apart.
std::optional<TileRunRecord> read_run_record(const std::string& path) {
    const auto text = read_regular_file(path, kMaxRecordBytes);
    if (!text) return std::nullopt;
    return parse_run_record(*text);
}

TileEndClass end_class_of(const TileRunRecord& record) {
    // A stored class wins. Without one it is derived: on Linux, exit status 1 with a last line
    // ending in "(os error 28)" is transient, because 28 is ENOSPC.
    if (record.end_class) return *record.end_class;
    return classify_renderer_end(record.exit_status, record.signal, record.last_line);
}

TileAttempt as_attempt(const TileRunRecord& record) {
    TileAttempt attempt;
    attempt.host = record.host;
    attempt.started_unix_ms = record.started_unix_ms;
    // A run with no recorded end gets its start as its end, since an attempt must have both; its
    // length then reads as zero.
    attempt.ended_unix_ms = record.ended_unix_ms.value_or(record.started_unix_ms);
    attempt.exit_status = record.exit_status;
    attempt.signal = record.signal;
    attempt.end_class = end_class_of(record);
    // The cut counts bytes and can split a UTF-8 character; format_run_record then writes the
    // broken piece as U+FFFD.
    attempt.last_line = record.last_line.substr(0, kMaxAttemptLine);
    return attempt;
}

std::string attempts_note(const TileRunRecord& record) {
    if (record.earlier_attempts.empty()) return "";
    // The current run is added to the earlier ones, so two earlier attempts read " after 3
    // attempts". The leading space lets the note follow a heading directly.
    return " after " + std::to_string(record.earlier_attempts.size() + 1) + " attempts";
}

std::string failure_heading(const TileRunRecord& record) {
    // Only the transient class is told apart, so a done record would be headed "failed" too;
    // callers should pass records of failed runs.
    const bool transient = end_class_of(record) == TileEndClass::kFailedTransient;
    return (transient ? "failed transiently" : "failed") + attempts_note(record);
}

std::string run_failure_text(const TileRunRecord& record) {
    std::string_view line = record.last_line;
    // Only the shown text loses the prefix; the record keeps the full line. A line made up of the
    // prefix alone becomes empty and falls through to the exit status.
    if (line.starts_with(kRendererErrorPrefix)) line.remove_prefix(kRendererErrorPrefix.size());
    if (!line.empty()) return std::string(line);
    if (record.exit_status) return "exit status " + std::to_string(*record.exit_status);
    // Reached with neither a line nor an exit status, as for a run ended by a signal before it
    // printed anything.
    return "no message";
}

}  // namespace tavelorn
