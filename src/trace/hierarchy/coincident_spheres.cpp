#include "trace/hierarchy/coincident_spheres.h"

#include <bit>

namespace tavelorn {
namespace {

constexpr std::uint32_t kEmpty = 0xffff'ffff;

struct Key {
    std::uint64_t bits[4];
    friend bool operator==(const Key&, const Key&) = default;
};

Key key_of(const Sphere& s) {
    return {{std::bit_cast<std::uint64_t>(s.center.x), std::bit_cast<std::uint64_t>(s.center.y),
             std::bit_cast<std::uint64_t>(s.center.z), std::bit_cast<std::uint64_t>(s.radius)}};
}

// A 64-bit mix of the four numbers; any good spread will do, equal keys compare in full.
std::uint64_t hash(const Key& key) {
    std::uint64_t h = 0x9e37'79b9'7f4a'7c15ULL;
    for (const std::uint64_t b : key.bits) {
        h = (h ^ b) * 0xbf58'476d'1ce4'e5b9ULL;
        h ^= h >> 31;
    }
    return h;
}

// The low half of a hash, kept in a slot beside the index: slots whose tags differ hold
// other keys, which need not be read from the object list to tell. The high half picks
// the slot, so keys that meet in one still differ here.
std::uint32_t tag_of(std::uint64_t h) { return static_cast<std::uint32_t>(h); }

// The slot a hash starts from, spread evenly over any number of slots: the high half of
// the hash's product with the count. A table sized to a power of two would be up to twice
// the size of the one needed, and every slot is written and read at random.
std::size_t first_slot(std::uint64_t h, std::size_t slots) {
    return static_cast<std::size_t>((static_cast<unsigned __int128>(h) * slots) >> 64);
}

}  // namespace

CoincidentSpheres::CoincidentSpheres(std::span<const Sphere> spheres) : spheres_(spheres) {
    slots_.assign(2 * spheres.size() + 2, Slot{kEmpty, 0});
}

void CoincidentSpheres::prefetch(std::size_t index) const {
    if (index >= spheres_.size()) return;
    __builtin_prefetch(&slots_[first_slot(hash(key_of(spheres_[index])), slots_.size())]);
}

bool CoincidentSpheres::first_copy(std::uint32_t index) {
    // The table is far larger than the caches and each key lands anywhere in it: start
    // loading the slot of a sphere further down the list now, to have it by its turn.
    prefetch(std::size_t{index} + kLookahead);
    const Key key = key_of(spheres_[index]);
    const std::uint64_t h = hash(key);
    const std::uint32_t tag = tag_of(h);
    for (std::size_t slot = first_slot(h, slots_.size());;
         slot = slot + 1 == slots_.size() ? 0 : slot + 1) {
        const Slot earlier = slots_[slot];
        if (earlier.index == kEmpty) {
            slots_[slot] = Slot{index, tag};
            return true;
        }
        if (earlier.tag == tag && key_of(spheres_[earlier.index]) == key) {
            return false;
        }
    }
}

}  // namespace tavelorn
