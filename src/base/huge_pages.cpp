#include "base/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace tavelorn {

namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;

std::uintptr_t small_page() { return static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE)); }

std::uintptr_t round_up(std::uintptr_t value, std::uintptr_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

}  // namespace

void advise_huge_pages(void* data, std::size_t size) {
    const std::uintptr_t page = small_page();
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = round_up(begin, page);
    const std::uintptr_t last = (begin + size) & ~(page - 1);
    if (last <= first) return;
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void* map_zeroed_huge_pages(std::size_t size) {
    const std::uintptr_t length = round_up(size, small_page());
    // A huge page more than asked, then the ends outside the aligned block handed back.
    if (length < size || length + kHugePage < length) return nullptr;
    void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto raw = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t start = round_up(raw, kHugePage);
    if (start > raw) (void)::munmap(mapped, start - raw);
    const std::uintptr_t raw_end = raw + length + kHugePage;
    if (raw_end > start + length) {
        (void)::munmap(reinterpret_cast<void*>(start + length), raw_end - (start + length));
    }
    (void)::madvise(reinterpret_cast<void*>(start), length, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(start);
}

void unmap_pages(void* data, std::size_t size) {
    (void)::munmap(data, round_up(size, small_page()));
}

}  // namespace tavelorn
