#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "geometry/vec3.h"

namespace tavelorn {

// Picks out spheres that repeat an earlier one: the same bits in every coordinate of the
// centre and in the radius, the only numbers the sphere test reads. Such a copy meets
// every ray at exactly the distance of the first (the same operations on the same bits),
// so it ties with it and loses the tie to the earlier index; as a shadow blocker it says
// what the first says. Leaving copies out changes no answer, whatever their materials.
class CoincidentSpheres {
  public:
    // Room for up to `spheres` distinct spheres without growing.
    explicit CoincidentSpheres(std::size_t spheres);

    // True the first time a centre and radius are seen, false for every later copy.
    bool first_copy(Vec3 center, double radius);

  private:
    struct Key {
        std::uint64_t bits[4];
        friend bool operator==(const Key&, const Key&) = default;
    };

    std::vector<Key> keys_;             // the distinct spheres seen so far
    std::vector<std::uint32_t> slots_;  // open addressing into keys_; kEmpty for none
    std::size_t mask_ = 0;
};

}  // namespace tavelorn
