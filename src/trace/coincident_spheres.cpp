#include "trace/coincident_spheres.h"

#include <bit>

namespace tavelorn {
namespace {

constexpr std::uint32_t kEmpty = 0xffff'ffff;

// A 64-bit mix of the four numbers; any good spread will do, equal keys compare in full.
std::uint64_t hash(const std::uint64_t (&bits)[4]) {
    std::uint64_t h = 0x9e37'79b9'7f4a'7c15ULL;
    for (const std::uint64_t b : bits) {
        h ^= b + 0x9e37'79b9'7f4a'7c15ULL + (h << 6) + (h >> 2);
        h *= 0xbf58'476d'1ce4'e5b9ULL;
        h ^= h >> 31;
    }
    return h;
}

}  // namespace

CoincidentSpheres::CoincidentSpheres(std::size_t spheres) {
    // At most half full, so probe runs stay short.
    const std::size_t slots = std::bit_ceil(2 * spheres + 2);
    slots_.assign(slots, kEmpty);
    mask_ = slots - 1;
    keys_.reserve(spheres);
}

bool CoincidentSpheres::first_copy(Vec3 center, double radius) {
    const Key key{
        {std::bit_cast<std::uint64_t>(center.x), std::bit_cast<std::uint64_t>(center.y),
         std::bit_cast<std::uint64_t>(center.z), std::bit_cast<std::uint64_t>(radius)}};
    if (2 * (keys_.size() + 1) > slots_.size()) {
        // More spheres than announced: grow, rehashing what is there.
        std::vector<std::uint32_t> old;
        old.swap(slots_);
        slots_.assign(2 * old.size(), kEmpty);
        mask_ = slots_.size() - 1;
        for (std::uint32_t k = 0; k < keys_.size(); ++k) {
            std::size_t slot = hash(keys_[k].bits) & mask_;
            while (slots_[slot] != kEmpty) slot = (slot + 1) & mask_;
            slots_[slot] = k;
        }
    }
    for (std::size_t slot = hash(key.bits) & mask_;; slot = (slot + 1) & mask_) {
        const std::uint32_t k = slots_[slot];
        if (k == kEmpty) {
            slots_[slot] = static_cast<std::uint32_t>(keys_.size());
            keys_.push_back(key);
            return true;
        }
        if (keys_[k] == key) return false;
    }
}

}  // namespace tavelorn
