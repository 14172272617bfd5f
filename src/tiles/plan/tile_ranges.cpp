/*
 * Turns tile indices into compact range text and back, and deals a tile list out among tasks.
 * Formatting an ascending, distinct list and parsing the result gives the same list again. The
 * functions keep no state and work only on their arguments.
 */
#include "tiles/plan/tile_ranges.h"

#include <algorithm>

#include "base/parse_count.h"

namespace tavelorn {

std::string format_tile_ranges(std::span<const std::size_t> indices) {
    std::string text;
    for (std::size_t i = 0; i < indices.size();) {
        // Moves last to the end of the run that starts at i. A repeated value ends a run, so {3,3}
        // gives "3,3".
        std::size_t last = i;
        while (last + 1 < indices.size() && indices[last + 1] == indices[last] + 1) ++last;
        if (!text.empty()) text += ',';
        text += std::to_string(indices[i]);
        if (last > i) {
            text += '-';
            text += std::to_string(indices[last]);
        }
        i = last + 1;
    }
    return text;
}

std::expected<std::vector<std::size_t>, std::string> parse_tile_ranges(std::string_view text,
                                                                       std::size_t tile_count) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    std::vector<std::size_t> indices;
    if (text.empty()) return indices;
    const auto bad = [&](std::string_view part) {
        return std::unexpected("tile list wants ranges such as 3-7,9 of tiles 0 to " +
                               std::to_string(tile_count == 0 ? 0 : tile_count - 1) +
                               ", not '" + std::string(part) + "'");
    };
    while (true) {
        const std::size_t comma = text.find(',');
        const std::string_view part = text.substr(0, comma);
        const std::size_t dash = part.find('-');
        const auto first = parse_count(std::string(part.substr(0, dash)));
        // A part without a dash is a range of one tile: "9" gives 9 as both first and last.
        const auto last = dash == std::string_view::npos
                              ? first
                              : parse_count(std::string(part.substr(dash + 1)));
        // Checked before anything of this part is stored: a range reaching past the plan is
        // refused without being expanded, and with last below tile_count the ++index below cannot
        // wrap.
        if (!first || !last || *first > *last || *last >= tile_count) return bad(part);
        for (std::uint64_t index = *first; index <= *last; ++index) {
            indices.push_back(static_cast<std::size_t>(index));
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // Parts may overlap or come in any order: "9,3-5,4" is collected as 9,3,4,5,4 and leaves as
    // 3,4,5,9. unique only drops neighbouring duplicates, so the sort must come first; the range
    // it returns starts at the new end.
    std::ranges::sort(indices);
    const auto [end, _] = std::ranges::unique(indices);
    indices.erase(end, indices.end());
    return indices;
}

std::vector<std::size_t> tiles_of_task(std::span<const std::size_t> tiles, std::uint64_t task,
                                       std::uint64_t tasks) {
    std::vector<std::size_t> mine;
    // A step of zero would never advance the loop below.
    if (tasks == 0) return mine;
    // With 10 tiles and 4 tasks, task 1 takes positions 1, 5 and 9, and task 3 takes 3 and 7. A
    // task number past the end of the list gets no tiles.
    for (std::uint64_t position = task; position < tiles.size(); position += tasks) {
        mine.push_back(tiles[position]);
    }
    return mine;
}

}  // namespace tavelorn
