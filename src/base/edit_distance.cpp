/*
 * Computes the distance with a single table row, rewritten once per letter of `from`, so memory
 * grows only with `to`.
 */
#include "base/edit_distance.h"

#include <algorithm>
#include <vector>

namespace tavelorn {

std::size_t edit_distance(std::string_view from, std::string_view to) {
    std::vector<std::size_t> row(to.size() + 1);
    for (std::size_t j = 0; j <= to.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= from.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= to.size(); ++j) {
            // Still the previous row's value; saved before the overwrite because column j + 1
            // needs it as its diagonal.
            const std::size_t above = row[j];
            row[j] = std::min(
                {row[j] + 1, row[j - 1] + 1, diagonal + (from[i - 1] != to[j - 1] ? 1u : 0u)});
            diagonal = above;
        }
    }
    return row[to.size()];
}

}  // namespace tavelorn
