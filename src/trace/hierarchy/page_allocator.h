#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace tavelorn {

// Memory straight from the system for the hierarchy's large arrays, handed back to it on
// release. Through the heap, freed blocks of this size would stay with the process and add
// a second copy of the tree to its footprint.
//
// Blocks of a huge page or more start on a huge page and ask for huge pages: the arrays are
// written once, front to back, and a first touch of each small page costs a fault that,
// on a million spheres, added up to a third of the build. Advice only; where the system
// declines, small pages serve as before.
template <typename T>
struct PageAllocator {
    using value_type = T;
    PageAllocator() = default;
    template <typename U>
    PageAllocator(const PageAllocator<U>&) {}

    static constexpr std::size_t kHugePage = std::size_t{1} << 21;

    T* allocate(std::size_t count) {
        if (count > (std::numeric_limits<std::size_t>::max() - kHugePage) / sizeof(T)) {
            throw std::bad_alloc();
        }
        const std::size_t bytes = size_of(count);
        if (bytes < kHugePage) return static_cast<T*>(map(bytes));
        // Map a huge page more than asked, then hand back the ends outside the aligned block.
        const auto raw = reinterpret_cast<std::uintptr_t>(map(bytes + kHugePage));
        const std::uintptr_t start = (raw + kHugePage - 1) & ~(kHugePage - 1);
        if (start > raw) ::munmap(reinterpret_cast<void*>(raw), start - raw);
        const std::uintptr_t end = page_end(start + bytes);
        const std::uintptr_t raw_end = raw + bytes + kHugePage;
        if (raw_end > end) ::munmap(reinterpret_cast<void*>(end), raw_end - end);
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
        return reinterpret_cast<T*>(start);
    }
    void deallocate(T* p, std::size_t count) { ::munmap(p, size_of(count)); }

    // Elements made without a value are default-initialised, which leaves plain numbers
    // unwritten: sizing an array touches none of its pages, and whoever sized it fills it.
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U>
    bool operator==(const PageAllocator<U>&) const {
        return true;
    }

  private:
    // A block of no elements still takes a page, so that it has an address of its own.
    static std::size_t size_of(std::size_t count) { return count == 0 ? 1 : count * sizeof(T); }
    static void* map(std::size_t bytes) {
        void* p =
            ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return p;
    }
    // The end of the small page that holds the byte before address.
    static std::uintptr_t page_end(std::uintptr_t address) {
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        return (address + page - 1) & ~(page - 1);
    }
};

template <typename T>
using PageVector = std::vector<T, PageAllocator<T>>;

// Hands back the room of v past its last element that a huge page brought in with it:
// reserved room is never written, but the huge page that holds the last element was taken
// whole, up to 2 MiB an array. Splits that one huge page; the room reads as zeros again
// should v grow into it. Advice only.
template <typename T>
void release_room_past_end(const PageVector<T>& v) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    if (v.capacity() == 0 || page == 0 || (page & (page - 1)) != 0) return;
    constexpr std::uintptr_t kHugePage = PageAllocator<T>::kHugePage;
    const auto address = [](const T* p) { return reinterpret_cast<std::uintptr_t>(p); };
    const std::uintptr_t first = (address(v.data() + v.size()) + page - 1) & ~(page - 1);
    const std::uintptr_t huge_end = (first + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t room_end = address(v.data() + v.capacity()) & ~(page - 1);
    const std::uintptr_t last = std::min(huge_end, room_end);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace tavelorn
