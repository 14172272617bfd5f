/*
 * Turns run records into single-line JSON and back, and words the failure that a record tells.
 * Reading is strict: read_run_record caps the file size, and parse_run_record then demands the
 * right schema and every field it uses, with the right type. An unreadable file and a malformed
 * record both end as nullopt, so callers cannot tell them apart. The UTC texts are written for
 * readers only; parsing relies on the millisecond numbers.
 */
#include "tiles/tile_run_record.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "tiles/tile_io.h"

namespace tavelorn {

namespace {

using Json = nlohmann::ordered_json;

// A record is a few hundred bytes plus one line of the renderer's.
constexpr std::uint64_t kMaxRecordBytes = 256 * 1024;
constexpr std::string_view kRendererErrorPrefix = "tavelorn_raytracer_error:";

// An empty value is written as null rather than left out, because parse_run_record refuses a
// record that lacks the key.
Json optional_number(const auto& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

std::string utc_text(std::int64_t unix_ms) {
    using namespace std::chrono;
    const sys_time<milliseconds> time{milliseconds(unix_ms)};
    // floor rounds towards the past, so the time of day is not negative even before 1970: -1 ms
    // falls on 1969-12-31 and gives 23:59:59.999.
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

std::string format_run_record(const TileRunRecord& record) {
    const Json document = {
        {"schema", kTileRunSchema},
        {"plan_id", record.plan_id},
        {"tile", record.tile},
        {"host", record.host},
        {"pid", record.pid},
        {"started", utc_text(record.started_unix_ms)},
        {"started_unix_ms", record.started_unix_ms},
        {"ended", record.ended_unix_ms ? Json(utc_text(*record.ended_unix_ms)) : Json(nullptr)},
        {"ended_unix_ms", optional_number(record.ended_unix_ms)},
        {"exit_status", optional_number(record.exit_status)},
        {"signal", optional_number(record.signal)},
        {"last_line", record.last_line},
    };
    // The renderer's line need not be UTF-8: such bytes become U+FFFD.
    return document.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<TileRunRecord> parse_run_record(std::string_view text) {
    // With false as the last argument, malformed text yields a discarded value instead of an
    // exception.
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    // The pointer leads into document and is valid only as long as that lives; nullptr means that
    // the key is absent, which differs from a JSON null.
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
    const auto integer_of = [&](const char* key, auto& into, bool nullable) {
        const Json* value = member(key);
        if (value == nullptr) return false;
        // A null passes only for nullable fields and leaves the target untouched, so the optional
        // stays empty. Thus "signal": null is accepted, but a record without "signal" is not.
        if (value->is_null()) return nullable;
        if (!value->is_number_integer()) return false;
        into = value->get<std::int64_t>();
        return true;
    };
    // Read as signed, so that a negative tile is refused below instead of turning into a huge
    // unsigned number.
    std::int64_t tile = -1;
    std::optional<std::int64_t> ended;
    std::optional<std::int64_t> exit_status;
    std::optional<std::int64_t> signal;
    if (!text_of("plan_id", record.plan_id) || !text_of("host", record.host) ||
        !text_of("last_line", record.last_line) || !integer_of("tile", tile, false) ||
        tile < 0 || !integer_of("pid", record.pid, false) ||
        !integer_of("started_unix_ms", record.started_unix_ms, false) ||
        !integer_of("ended_unix_ms", ended, true) ||
        !integer_of("exit_status", exit_status, true) || !integer_of("signal", signal, true)) {
        return std::nullopt;
    }
    record.tile = static_cast<std::uint64_t>(tile);
    record.ended_unix_ms = ended;
    if (exit_status) record.exit_status = static_cast<int>(*exit_status);
    if (signal) record.signal = static_cast<int>(*signal);
    return record;
}

std::optional<TileRunRecord> read_run_record(const std::string& path) {
    const auto text = read_regular_file(path, kMaxRecordBytes);
    if (!text) return std::nullopt;
    return parse_run_record(*text);
}

std::string run_failure_text(const TileRunRecord& record) {
    std::string_view line = record.last_line;
    if (line.starts_with(kRendererErrorPrefix)) line.remove_prefix(kRendererErrorPrefix.size());
    // A line holding nothing but the prefix is empty by now and falls through to the exit status,
    // just as if the renderer had printed nothing.
    if (!line.empty()) return std::string(line);
    if (record.exit_status) return "exit status " + std::to_string(*record.exit_status);
    // Reached when there is neither a line nor an exit status, as for a silent run that a signal
    // ended.
    return "no message";
}

}  // namespace tavelorn
