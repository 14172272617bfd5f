/*
 * Reads one renderer snapshot from JSON text and accepts it only if its schema, number types and
 * counts are all in order. parse_progress gives the complete snapshot or nothing, while
 * claims_to_be_progress merely looks for the schema name and so also recognises text that
 * parse_progress turns down.
 */
#include "tiles/state/progress_file.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace tavelorn {

std::optional<TileProgress> parse_progress(std::string_view text) {
    // Tolerant: a half-written or foreign file is simply not a report.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    const auto schema = document.find("schema");
    if (schema == document.end() || *schema != kProgressSchema) return std::nullopt;
    const auto count = [&](const char* key) -> std::optional<std::uint64_t> {
        // Only whole numbers from 0 up to the 64-bit limit pass: -1 and 12.0 are both refused, so
        // the conversion cannot wrap or round.
        const auto value = document.find(key);
        if (value == document.end() || !value->is_number_unsigned()) return std::nullopt;
        return value->get<std::uint64_t>();
    };
    const auto throughput_value = document.find("throughput_units_per_second");
    if (throughput_value == document.end() || !throughput_value->is_number()) {
        return std::nullopt;
    }
    const double throughput = throughput_value->get<double>();
    const auto completed = count("completed_units");
    const auto total = count("total_units");
    const auto pixels_completed = count("pixels_completed");
    const auto pixels_total = count("pixels_total");
    // Completed may equal total, so 0 of 0 is accepted and counts as complete. Refusing larger
    // counts lets later code subtract done from total without wrapping.
    if (!completed || !total || !pixels_completed || !pixels_total ||
        !std::isfinite(throughput) || throughput < 0.0 || *completed > *total ||
        *pixels_completed > *pixels_total) {
        return std::nullopt;
    }
    return TileProgress{*completed, *total, *pixels_completed, *pixels_total, throughput};
}

bool claims_to_be_progress(std::string_view text) {
    // The quotes belong to the search, so a longer name that merely contains the schema does not
    // match; a line cut off after the closing quote still does.
    return text.find(std::string("\"") + std::string(kProgressSchema) + "\"") !=
           std::string_view::npos;
}

}  // namespace tavelorn
