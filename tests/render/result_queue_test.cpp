/*
 * Tests a queue whose two ends are handles: producers can be copied and each copy holds a share,
 * while the consumer receives the items. Receiving waits while the queue is empty and some
 * producer lives, and returns nothing once the last share is released and the items are used up.
 * Releasing the consumer ends the queue from the other side, after which sending fails.
 */
#include "render/result_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tavelorn {
namespace {

using IntQueue = ResultQueue<int>;

TEST(ResultQueue, DeliversInOrderThenClosesWhenTheOnlyProducerIsReleased) {
    auto [producer, consumer] = IntQueue::create();
    ASSERT_TRUE(producer.send(1));
    ASSERT_TRUE(producer.send(2));
    ASSERT_TRUE(producer.send(3));
    producer.release();
    EXPECT_EQ(consumer.receive(), 1);
    EXPECT_EQ(consumer.receive(), 2);
    EXPECT_EQ(consumer.receive(), 3);
    EXPECT_EQ(consumer.receive(), std::nullopt);
    // Asking again after the close gives the same answer and must not block.
    EXPECT_EQ(consumer.receive(), std::nullopt);
}

TEST(ResultQueue, StaysOpenUntilTheLastProducerCopyIsReleased) {
    auto [producer, consumer] = IntQueue::create();
    std::optional<IntQueue::Producer> copy(producer);
    IntQueue::Producer assigned;
    // Assignment has to take a share of its own, because this handle is the only one left after
    // the two releases below.
    assigned = producer;
    producer.release();
    copy.reset();  // released by destruction
    ASSERT_TRUE(assigned.send(7));
    EXPECT_EQ(consumer.receive(), 7);

    // The queue is empty but a producer lives: receive must sleep until the release.
    std::atomic<bool> returned{false};
    // Starts with a value, so that finding it empty at the end proves receive returned nothing.
    std::optional<int> received = 0;
    std::thread waiter([&] {
        received = consumer.receive();
        returned = true;
    });
    // A slow start of the thread cannot fail the test; the pause only gives a receive that returns
    // too early time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned);
    IntQueue::Producer moved(std::move(assigned));
    assigned.release();  // a moved-from handle holds no share
    EXPECT_FALSE(returned);
    moved.release();
    waiter.join();
    EXPECT_EQ(received, std::nullopt);
}

TEST(ResultQueue, DeliversEverythingFromManyProducersBeforeClosing) {
    constexpr int kProducers = 4;
    constexpr int kItemsEach = 5000;
    auto [producer, consumer] = IntQueue::create();
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([p, handle = producer]() mutable {
            for (int i = 0; i < kItemsEach; ++i) ASSERT_TRUE(handle.send(p * kItemsEach + i));
        });
    }
    // The original handle holds a share as well. Without this release the loop below would wait
    // forever after the threads have finished.
    producer.release();

    std::vector<int> last_seen(kProducers, -1);
    int count = 0;
    // The loop tests whether an item is present and not its value, so the item 0 does not end it.
    while (std::optional<int> item = consumer.receive()) {
        // Undoes the numbering used when sending: 10017 is item 17 of producer 2. Order is checked
        // within a producer only, since the producers interleave freely.
        const int p = *item / kItemsEach;
        const int i = *item % kItemsEach;
        EXPECT_EQ(i, last_seen[p] + 1) << "producer " << p << " out of order";
        last_seen[p] = i;
        ++count;
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(count, kProducers * kItemsEach);
}

TEST(ResultQueue, SendFailsAndHandsTheItemBackOnceTheConsumerIsGone) {
    auto [producer, consumer] = IntQueue::create();
    ASSERT_TRUE(producer.send(1));
    consumer.release();
    const std::expected<void, int> sent = producer.send(42);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), 42);
}

TEST(ResultQueue, ReleasingTheConsumerDestroysTheQueuedItems) {
    using SharedQueue = ResultQueue<std::shared_ptr<int>>;
    auto [producer, consumer] = SharedQueue::create();
    auto item = std::make_shared<int>(5);
    // A weak pointer watches the item without keeping it alive, so it expires as soon as the queue
    // drops its copy.
    const std::weak_ptr<int> watch = item;
    ASSERT_TRUE(producer.send(std::move(item)));
    ASSERT_FALSE(watch.expired());
    { SharedQueue::Consumer gone = std::move(consumer); }
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(producer.send(std::make_shared<int>(6)));
}

}  // namespace
}  // namespace tavelorn
