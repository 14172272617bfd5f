/*
 * Reads a progress report from JSON text and returns it only if it is complete and consistent. Any
 * failed check gives nullopt without a reason, so a caller cannot tell a damaged report from one
 * of another schema. Readers of the result can rely on done counts that do not exceed their totals
 * and on a finite throughput.
 */
#include "tiles/progress_file.h"

#include <cmath>

#include "tiles/json_value.h"

namespace tavelorn {

std::optional<TileProgress> parse_progress(std::string_view text) {
    const auto document = parse_json(text);
    if (!document || document->kind != JsonValue::Kind::kObject) return std::nullopt;
    const JsonValue* schema = document->find("schema");
    // The schema is checked before the other fields, so their meaning is settled when they are
    // read.
    if (schema == nullptr || schema->kind != JsonValue::Kind::kString ||
        schema->text != kProgressSchema) {
        return std::nullopt;
    }
    // A missing key and a value that is no count both end up as nullopt, so one test below covers
    // both.
    const auto count = [&](std::string_view key) -> std::optional<std::uint64_t> {
        const JsonValue* value = document->find(key);
        return value == nullptr ? std::nullopt : value->as_count();
    };
    const JsonValue* throughput_value = document->find("throughput_units_per_second");
    if (throughput_value == nullptr) return std::nullopt;
    const std::optional<double> throughput = throughput_value->as_number();
    const auto completed = count("completed_units");
    const auto total = count("total_units");
    const auto pixels_completed = count("pixels_completed");
    const auto pixels_total = count("pixels_total");
    // The presence tests must stay ahead of the comparisons, which dereference the optionals.
    if (!completed || !total || !pixels_completed || !pixels_total || !throughput ||
        !std::isfinite(*throughput) || *completed > *total ||
        *pixels_completed > *pixels_total) {
        return std::nullopt;
    }
    // Filled by position: four neighbours have the same type, so a swapped pair would still
    // compile.
    return TileProgress{*completed, *total, *pixels_completed, *pixels_total, *throughput};
}

}  // namespace tavelorn
