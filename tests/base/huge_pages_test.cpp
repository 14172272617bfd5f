#include "base/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace tavelorn {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;

TEST(MapZeroedHugePages, StartsOnAHugePageZeroFilledAndWritableToTheLastByte) {
    // Less than a small page, a huge page and a half, and an odd size over several.
    for (const std::size_t size :
         {std::size_t{100}, std::size_t{3} << 20, std::size_t{6220801}}) {
        auto* data = static_cast<std::uint8_t*>(map_zeroed_huge_pages(size));
        ASSERT_NE(data, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % kHugePage, 0u) << size;
        std::size_t nonzero = 0;
        for (std::size_t i = 0; i < size; ++i) nonzero += data[i] != 0;
        EXPECT_EQ(nonzero, 0u) << size;
        std::memset(data, 0xAB, size);
        EXPECT_EQ(data[size - 1], 0xAB) << size;
        unmap_pages(data, size);
    }
}

TEST(MapZeroedHugePages, ABlockNoSystemHoldsIsNull) {
    for (const std::size_t size : {SIZE_MAX, SIZE_MAX - kHugePage, std::size_t{1} << 62}) {
        EXPECT_EQ(map_zeroed_huge_pages(size), nullptr) << size;
    }
}

}  // namespace
}  // namespace tavelorn
