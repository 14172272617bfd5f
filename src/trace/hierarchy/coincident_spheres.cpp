#include "trace/hierarchy/coincident_spheres.h"

#include <algorithm>
#include <bit>

#include "trace/hierarchy/page_allocator.h"

namespace tavelorn {
namespace {

struct Key {
    std::uint64_t bits[4];
    friend bool operator==(const Key&, const Key&) = default;
};

Key key_of(const Sphere& s) {
    return {{std::bit_cast<std::uint64_t>(s.center.x), std::bit_cast<std::uint64_t>(s.center.y),
             std::bit_cast<std::uint64_t>(s.center.z), std::bit_cast<std::uint64_t>(s.radius)}};
}

// A 64-bit mix of the four numbers; any good spread will do, equal keys compare in full.
std::uint64_t hash(const Sphere& s) {
    std::uint64_t h = 0x9e37'79b9'7f4a'7c15ULL;
    for (const std::uint64_t b : key_of(s).bits) {
        h = (h ^ b) * 0xbf58'476d'1ce4'e5b9ULL;
        h ^= h >> 31;
    }
    return h;
}

// A sphere as its group holds it: the low half of its hash above its index. Entries whose
// halves differ hold other keys, which need not be read from the list to tell.
std::uint64_t entry_of(std::uint64_t h, std::uint32_t index) { return h << 32 | index; }
std::uint32_t index_of(std::uint64_t entry) { return static_cast<std::uint32_t>(entry); }
std::uint32_t tag_of(std::uint64_t entry) { return static_cast<std::uint32_t>(entry >> 32); }

constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

// The spheres are split by the high bits of their hashes into groups of about
// spheres_per_group, copies always in one group, each group in list order; then each
// group's copies are found in a table of its own. Both passes read the list front to
// back, and the entries of every group lie side by side.
class GroupedSearch {
  public:
    GroupedSearch(std::span<const Sphere> spheres, std::size_t spheres_per_group,
                  std::vector<std::uint64_t>& copies)
        : spheres_(spheres), first_table_spheres_(spheres_per_group), copies_(copies) {
        const std::size_t wanted = spheres.size() / spheres_per_group;
        group_bits_ = wanted <= 1 ? 0 : std::bit_width(wanted - 1);
    }

    void run() {
        std::vector<std::size_t> starts((std::size_t{1} << group_bits_) + 1, 0);
        for (const Sphere& s : spheres_) ++starts[group_of(hash(s)) + 1];
        for (std::size_t g = 1; g < starts.size(); ++g) starts[g] += starts[g - 1];
        PageVector<std::uint64_t> entries(spheres_.size());
        std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
        for (std::uint32_t i = 0; i < spheres_.size(); ++i) {
            const std::uint64_t h = hash(spheres_[i]);
            entries[next[group_of(h)]++] = entry_of(h, i);
        }
        for (std::size_t g = 0; g + 1 < starts.size(); ++g) {
            mark_copies(std::span(entries).subspan(starts[g], starts[g + 1] - starts[g]));
        }
    }

  private:
    std::size_t group_of(std::uint64_t h) const {
        return group_bits_ == 0 ? 0 : static_cast<std::size_t>(h >> (64 - group_bits_));
    }

    void mark_copies(std::span<const std::uint64_t> group) {
        // Sized for the group's spheres, up to the usual group, and doubled whenever half
        // full: a group of many copies of a few spheres keeps a small table.
        clear_slots(std::bit_ceil(2 * std::min(group.size(), first_table_spheres_) + 2));
        std::size_t held = 0;
        for (const std::uint64_t entry : group) {
            std::uint64_t& slot = slot_for(entry);
            if (slot == kEmpty) {
                slot = entry;
                if (2 * ++held >= slots_.size()) grow();
            } else {
                const std::uint32_t index = index_of(entry);
                copies_[index / 64] |= std::uint64_t{1} << (index % 64);
            }
        }
    }

    // The slot that holds entry's key, or the empty slot where it goes.
    std::uint64_t& slot_for(std::uint64_t entry) {
        const std::uint32_t tag = tag_of(entry);
        const std::size_t mask = slots_.size() - 1;
        // The tag's low bits pick the slot: the high bits of the hash picked the group.
        for (std::size_t slot = tag & mask;; slot = (slot + 1) & mask) {
            const std::uint64_t earlier = slots_[slot];
            if (earlier == kEmpty ||
                (tag_of(earlier) == tag &&
                 key_of(spheres_[index_of(earlier)]) == key_of(spheres_[index_of(entry)]))) {
                return slots_[slot];
            }
        }
    }

    void clear_slots(std::size_t count) { slots_.assign(count, kEmpty); }

    void grow() {
        std::vector<std::uint64_t> held;
        for (const std::uint64_t entry : slots_) {
            if (entry != kEmpty) held.push_back(entry);
        }
        clear_slots(2 * slots_.size());
        for (const std::uint64_t entry : held) slot_for(entry) = entry;
    }

    std::span<const Sphere> spheres_;
    std::size_t first_table_spheres_;
    std::vector<std::uint64_t>& copies_;
    int group_bits_ = 0;
    std::vector<std::uint64_t> slots_;
};

}  // namespace

CoincidentSpheres::CoincidentSpheres(std::span<const Sphere> spheres,
                                     std::size_t spheres_per_group)
    : copies_((spheres.size() + 63) / 64, 0) {
    GroupedSearch(spheres, std::max<std::size_t>(spheres_per_group, 1), copies_).run();
}

}  // namespace tavelorn
