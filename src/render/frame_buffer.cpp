#include "render/frame_buffer.h"

#include <sys/mman.h>

#include <cstdint>

namespace tavelorn {

namespace {

constexpr std::uint64_t kBytesPerPixel = 3;
constexpr std::uintptr_t kPageSize = 4096;
// From this size on the frame asks for huge pages: a 4K image takes about 6,000 page
// faults in small pages and a dozen in huge ones.
constexpr std::size_t kHugePageThreshold = std::size_t{4} << 20;

// Asks the kernel to back the whole pages of [data, data + size) with huge pages where it
// can. Only advice: where the kernel declines, the frame keeps small pages.
void advise_huge_pages(std::uint8_t* data, std::size_t size) {
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kPageSize - 1) & ~(kPageSize - 1);
    const std::uintptr_t last = (begin + size) & ~(kPageSize - 1);
    if (last <= first) return;
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

std::optional<FrameBuffer> FrameBuffer::allocate(std::uint64_t rows, std::uint64_t columns) {
    std::size_t pixels = 0;
    std::size_t size = 0;
    if (__builtin_mul_overflow(rows, columns, &pixels) ||
        __builtin_mul_overflow(pixels, kBytesPerPixel, &size)) {
        return std::nullopt;
    }
    // No object may be larger than the address difference type can span.
    if (size > static_cast<std::size_t>(PTRDIFF_MAX)) return std::nullopt;
    FrameBuffer frame;
    if (size == 0) return frame;
    // calloc leaves untouched pages of a large frame unmapped until a row lands there.
    frame.data_.reset(static_cast<std::uint8_t*>(std::calloc(size, 1)));
    if (!frame.data_) return std::nullopt;
    frame.size_ = size;
    if (size >= kHugePageThreshold) advise_huge_pages(frame.data_.get(), size);
    return frame;
}

}  // namespace tavelorn
