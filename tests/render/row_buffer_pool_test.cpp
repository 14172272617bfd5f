/*
 * Tests a pool that hands out byte buffers of a requested size and reuses the storage of those
 * given back.
 */
#include "render/row_buffer_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavelorn {
namespace {

TEST(RowBufferPool, NewBuffersHaveTheRequestedSize) {
    RowBufferPool pool;
    EXPECT_EQ(pool.take(12).size(), 12u);
    EXPECT_TRUE(pool.take(0).empty());
}

TEST(RowBufferPool, ReturnedBuffersAreFilledAgainWithoutANewAllocation) {
    RowBufferPool pool;
    std::vector<std::uint8_t> first = pool.take(30);
    // The address is noted before the move, to recognise the same storage later.
    const std::uint8_t* storage = first.data();
    pool.give_back(std::move(first));
    const std::vector<std::uint8_t> again = pool.take(30);
    EXPECT_EQ(again.data(), storage);
    EXPECT_EQ(again.size(), 30u);
    // Emptied again: the next one is new.
    EXPECT_NE(pool.take(30).data(), storage);
}

TEST(RowBufferPool, ReturnedBuffersTakeTheRequestedSize) {
    RowBufferPool pool;
    pool.give_back(std::vector<std::uint8_t>(9, 7));
    EXPECT_EQ(pool.take(21).size(), 21u);
    pool.give_back(std::vector<std::uint8_t>(9, 7));
    EXPECT_EQ(pool.take(3).size(), 3u);
}

}  // namespace
}  // namespace tavelorn
