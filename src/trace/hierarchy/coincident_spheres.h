#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "scene/scene.h"
#include "trace/hierarchy/page_allocator.h"

namespace tavelorn {

// Picks out spheres that repeat an earlier one: the same bits in every coordinate of the
// centre and in the radius, the only numbers the sphere test reads. Such a copy meets
// every ray at exactly the distance of the first (the same operations on the same bits),
// so it ties with it and loses the tie to the earlier index; as a shadow blocker it says
// what the first says. Leaving copies out changes no answer, whatever their materials.
class CoincidentSpheres {
  public:
    // The spheres must outlive this.
    explicit CoincidentSpheres(std::span<const Sphere> spheres);

    // For spheres[index], asked in list order: true the first time its centre
    // and radius are seen, false for every later copy.
    bool first_copy(std::uint32_t index);

  private:
    // How far down the list a call starts loading the slot a later call will need.
    static constexpr std::size_t kLookahead = 8;

    struct Slot {
        std::uint32_t index;  // of the first copy
        std::uint32_t tag;    // part of the hash of its key
    };

    void prefetch(std::size_t index) const;

    std::span<const Sphere> spheres_;
    // Open addressing over the first copies, at most half full; on huge pages, as every
    // slot is touched at once.
    PageVector<Slot> slots_;
};

}  // namespace tavelorn
