/*
 * Tells the first copy of a sphere from later ones with an open-addressing hash table of indices
 * into the object list, so that list must stay in place and unchanged between calls.
 */
#include "trace/coincident_spheres.h"

#include <bit>
#include <variant>

namespace tavelorn {
namespace {

constexpr std::uint32_t kEmpty = 0xffff'ffff;

struct Key {
    std::uint64_t bits[4];
    friend bool operator==(const Key&, const Key&) = default;
};

// Comparing bits rather than values sets 0.0 and -0.0 apart and lets a NaN match the same NaN.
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

}  // namespace

CoincidentSpheres::CoincidentSpheres(std::span<const SceneObject> objects) : objects_(objects) {
    // Four objects ask for 10 slots and get 16: a power of two lets mask_ wrap the probe, and
    // staying under half full ensures that it meets an empty slot.
    const std::size_t slots = std::bit_ceil(2 * objects.size() + 2);
    slots_.assign(slots, kEmpty);
    mask_ = slots - 1;
}

bool CoincidentSpheres::first_copy(std::uint32_t index) {
    const Key key = key_of(std::get<Sphere>(objects_[index]));
    for (std::size_t slot = hash(key) & mask_;; slot = (slot + 1) & mask_) {
        const std::uint32_t earlier = slots_[slot];
        if (earlier == kEmpty) {
            slots_[slot] = index;
            return true;
        }
        if (key_of(std::get<Sphere>(objects_[earlier])) == key) return false;
    }
}

}  // namespace tavelorn
