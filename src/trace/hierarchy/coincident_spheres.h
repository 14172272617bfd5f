#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "scene/scene.h"

namespace tavelorn {

// Picks out spheres that repeat an earlier one: the same bits in every coordinate of the
// centre and in the radius, the only numbers the sphere test reads. Such a copy meets
// every ray at exactly the distance of the first (the same operations on the same bits),
// so it ties with it and loses the tie to the earlier index; as a shadow blocker it says
// what the first says. Leaving copies out changes no answer, whatever their materials.
class CoincidentSpheres {
  public:
    // Spheres whose hashes share a group: the group's table fits in the second-level
    // cache, where one table over a million spheres is read at random from main memory.
    static constexpr std::size_t kSpheresPerGroup = 8192;

    // Finds every copy at once; the spheres are not kept. Groups of another size find the
    // same copies.
    explicit CoincidentSpheres(std::span<const Sphere> spheres,
                               std::size_t spheres_per_group = kSpheresPerGroup);

    // True for the first sphere of its centre and radius in the list, false for every
    // later copy.
    bool first_copy(std::uint32_t index) const {
        return (copies_[index / 64] >> (index % 64) & 1) == 0;
    }

  private:
    std::vector<std::uint64_t> copies_;  // one bit per sphere, set for a later copy
};

}  // namespace tavelorn
