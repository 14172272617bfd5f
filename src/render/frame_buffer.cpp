#include "render/frame_buffer.h"

#include <cstdint>

#include "base/huge_pages.h"

namespace tavelorn {

namespace {

constexpr std::uint64_t kBytesPerPixel = 3;

}  // namespace

void FrameBuffer::Unmap::operator()(std::uint8_t* p) const { unmap_pages(p, size); }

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
    // Untouched until the run driver places rows there, each faulting in its own pages: a 4K
    // image takes a dozen huge pages instead of about 6,000 small ones.
    frame.data_ = std::unique_ptr<std::uint8_t[], Unmap>(
        static_cast<std::uint8_t*>(map_zeroed_huge_pages(size)), Unmap{size});
    if (!frame.data_) return std::nullopt;
    frame.size_ = size;
    return frame;
}

}  // namespace tavelorn
