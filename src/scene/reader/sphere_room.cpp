#include "scene/reader/sphere_room.h"

#include <algorithm>

#include "base/huge_pages.h"

namespace tavelorn {

std::size_t reserve_promised_spheres(std::vector<Sphere>& spheres, std::size_t bytes_seen,
                                     std::size_t expected_bytes) {
    if (expected_bytes <= bytes_seen || bytes_seen == 0) return 0;
    // Scene files mostly hold their spheres evenly: reserve what the rest of the text
    // promises at the rate so far, and a little more, so that a million spheres are not
    // copied twenty times over as the list doubles. Room reserved but never used is never
    // touched, so it costs address space, not memory. When the promise grows later, the
    // list grows by half at least, so an uneven file is still copied only a few times.
    const double rate = static_cast<double>(spheres.size()) / static_cast<double>(bytes_seen);
    const double promised = rate * static_cast<double>(expected_bytes) * 1.02;
    const auto capacity = static_cast<double>(spheres.capacity());
    if (!(promised > capacity)) return 0;
    spheres.reserve(static_cast<std::size_t>(std::max(promised, 1.5 * capacity)) + 64);
    // Fresh room, not yet written: a million records fill about 100 MB, whose first touch
    // in small pages costs a fault each.
    advise_huge_pages(spheres.data() + spheres.size(),
                      (spheres.capacity() - spheres.size()) * sizeof(Sphere));
    return spheres.capacity();
}

}  // namespace tavelorn
