#pragma once

#include <cstddef>
#include <string_view>

namespace tavelorn {

// Letters to insert, delete or replace to turn one word into the other. Quadratic in the
// lengths: meant for the short names a "did you mean" compares.
std::size_t edit_distance(std::string_view from, std::string_view to);

}  // namespace tavelorn
