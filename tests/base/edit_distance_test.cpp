/*
 * Runs edit_distance over a table of word pairs, each in both directions, because an insertion one
 * way is a deletion the other way and the cost must match.
 */
#include "base/edit_distance.h"

#include <gtest/gtest.h>

namespace tavelorn {
namespace {

struct Case {
    const char* from;
    const char* to;
    std::size_t expected;
};

// From kitten to sitting: k becomes s, e becomes i, and g is added, which makes 3.
const Case kCases[] = {
    {"", "", 0},
    {"", "plan", 4},
    {"watch", "", 5},
    {"watch", "watch", 0},
    {"wacth", "watch", 2},    // a swap is two replacements
    {"sphere", "Sphere", 1},  // case counts
    {"stich", "stitch", 1},
    {"statuss", "status", 1},
    {"kitten", "sitting", 3},
    {"plan", "render", 6},
};

TEST(EditDistance, CountsTheLettersToChange) {
    for (const Case& c : kCases) {
        EXPECT_EQ(edit_distance(c.from, c.to), c.expected) << c.from << " -> " << c.to;
        EXPECT_EQ(edit_distance(c.to, c.from), c.expected) << c.to << " -> " << c.from;
    }
}

}  // namespace
}  // namespace tavelorn
