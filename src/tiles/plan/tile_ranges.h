#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavelorn {

// Ascending tile indices as compact ranges: {3,4,5,6,7,9} gives "3-7,9", the form a
// Slurm array and the task wrapper's --only take. Empty for no indices.
std::string format_tile_ranges(std::span<const std::size_t> indices);

// "3-7,9" back into ascending, distinct indices below tile_count. A trailing line feed
// is allowed, as status --pending prints one; an empty text is no tile.
std::expected<std::vector<std::size_t>, std::string> parse_tile_ranges(std::string_view text,
                                                                       std::size_t tile_count);

// The tiles that task `task` of `tasks` renders: every tasks-th one of the list, starting
// at position task, so that T tasks share any number of tiles evenly.
std::vector<std::size_t> tiles_of_task(std::span<const std::size_t> tiles, std::uint64_t task,
                                       std::uint64_t tasks);

}  // namespace tavelorn
