#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "scene/checker/warning_list.h"

namespace tavelorn {

// The colour fields of one closed block, as written (before division by 255).
struct ColourFields {
    std::string_view noun;  // "sphere", "plane", "point"
    std::array<bool, 3> set{};
    std::array<double, 3> value{};
    std::array<std::size_t, 3> line{};
    std::array<std::size_t, 3> column{};
    bool sphere_radius_set = true;  // false only for a sphere that sets no radius
};

// Colours written on the 0 to 1 scale with whole numbers (`r = 1 g = 0 b = 0`), which the
// reader takes on its colour scale as almost black; and `r` in a sphere that sets no
// radius and no other channel, which is read as red where a radius was meant.
class ColourScaleCheck {
  public:
    // Warnings about this block alone go to block_warnings, which stand if it closes.
    void note(const ColourFields& fields, WarningList& block_warnings);
    // The scene-wide rule: every colour set in the scene is 0 or 1, and one is 1.
    void finish(WarningList& into);

  private:
    bool all_whole_unit_ = true;  // every channel set so far is 0 or 1
    bool any_one_ = false;
    bool told_ = false;  // a block already had its own warning
    std::size_t first_line_ = 0;
    std::size_t first_column_ = 0;
};

}  // namespace tavelorn
