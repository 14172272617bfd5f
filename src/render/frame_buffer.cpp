#include "render/frame_buffer.h"

#include <cstdint>

#include "base/huge_pages.h"

namespace tavelorn {

namespace {

constexpr std::uint64_t kBytesPerPixel = 3;
// From this size on the frame asks for huge pages: a 4K image takes about 6,000 page
// faults in small pages and a dozen in huge ones.
constexpr std::size_t kHugePageThreshold = std::size_t{4} << 20;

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
