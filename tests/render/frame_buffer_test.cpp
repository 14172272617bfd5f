/*
 * Checks the allocation of a frame's pixel bytes: the size is rows x columns x 3, the content
 * starts as zeros, and a size that cannot be had gives an empty optional.
 */
#include "render/frame_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace tavelorn {
namespace {

TEST(FrameBuffer, IsZeroFilledAtThreeBytesPerPixel) {
    std::optional<FrameBuffer> frame = FrameBuffer::allocate(4, 5);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->bytes().size(), 4u * 5u * 3u);
    EXPECT_TRUE(std::ranges::all_of(frame->bytes(), [](std::uint8_t b) { return b == 0; }));
}

// Large frames ask for huge pages; they stay zero-filled and writable to the last byte.
TEST(FrameBuffer, LargeFramesAreZeroFilledAndWritable) {
    // Comes to 6,229,803 bytes, an odd size that fills no whole number of pages, so the last byte
    // lies inside a partly used page.
    std::optional<FrameBuffer> frame = FrameBuffer::allocate(1081, 1921);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->bytes().size(), 1081u * 1921u * 3u);
    EXPECT_TRUE(std::ranges::all_of(frame->bytes(), [](std::uint8_t b) { return b == 0; }));
    frame->bytes().front() = 1;
    frame->bytes().back() = 2;
    EXPECT_EQ(frame->bytes()[0] + frame->bytes()[frame->bytes().size() - 1], 3);
}

TEST(FrameBuffer, EmptyWindowsGiveAnEmptyBuffer) {
    // A zero side must win over the overflow check: with no rows, even UINT64_MAX columns is an
    // empty frame and not a refusal.
    for (const auto& [rows, columns] :
         {std::pair<std::uint64_t, std::uint64_t>{0, 7}, {7, 0}, {0, 0}, {0, UINT64_MAX}}) {
        std::optional<FrameBuffer> frame = FrameBuffer::allocate(rows, columns);
        ASSERT_TRUE(frame) << rows << " x " << columns;
        EXPECT_TRUE(frame->bytes().empty());
    }
}

TEST(FrameBuffer, SizesBeyondMemoryAreRefused) {
    struct Case {
        const char* name;
        std::uint64_t rows;
        std::uint64_t columns;
    };
    // The first product is 2^64, which would wrap to 0 and pass for an empty frame. The second is
    // 2^63 and overflows only once tripled. The third is 3 x 2^62, which is representable, so the
    // allocation itself has to fail.
    const Case kCases[] = {
        {"rows x columns overflows", 1ULL << 32, 1ULL << 32},
        {"the factor 3 overflows", 1ULL << 62, 2},
        {"fits in 64 bits but not in memory", 1ULL << 31, 1ULL << 31},
    };
    for (const Case& c : kCases) {
        EXPECT_FALSE(FrameBuffer::allocate(c.rows, c.columns)) << c.name;
    }
}

}  // namespace
}  // namespace tavelorn
