#pragma once

#include <cstddef>
#include <vector>

#include "scene/scene.h"

namespace tavelorn {

// Grows the sphere list of a text read in pieces, after bytes_seen of its expected_bytes,
// to the spheres the rest of the text promises at the rate so far. Returns the capacity
// reserved, or 0 when the list already had room.
std::size_t reserve_promised_spheres(std::vector<Sphere>& spheres, std::size_t bytes_seen,
                                     std::size_t expected_bytes);

}  // namespace tavelorn
