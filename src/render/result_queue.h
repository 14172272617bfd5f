#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tavelorn {

// An unbounded first-in first-out queue with many producers and one consumer.
//
// Producer handles are counted: the queue closes when the last one is released, and
// the consumer then receives everything sent before that and finally nothing. Once
// the consumer handle is released, every send fails and hands its item back, and the
// items still queued are destroyed. Handles release themselves when destroyed, so a
// thread that ends for any reason gives up its share.
template <typename Item>
class ResultQueue {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Item> items;
        std::uint64_t producers = 1;
        bool consumer_alive = true;
    };

  public:
    class Producer {
      public:
        Producer() = default;
        Producer(const Producer& other) : state_(other.state_) {
            if (state_) {
                const std::lock_guard lock(state_->mutex);
                ++state_->producers;
            }
        }
        Producer(Producer&& other) noexcept = default;
        Producer& operator=(const Producer& other) {
            if (this != &other) *this = Producer(other);
            return *this;
        }
        Producer& operator=(Producer&& other) noexcept {
            if (this != &other) {
                release();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Producer() { release(); }

        // Never blocks; fails, giving the item back, only when the consumer is gone.
        std::expected<void, Item> send(Item item) {
            if (!state_) return std::unexpected(std::move(item));
            {
                const std::lock_guard lock(state_->mutex);
                if (!state_->consumer_alive) return std::unexpected(std::move(item));
                state_->items.push_back(std::move(item));
            }
            state_->changed.notify_one();
            return {};
        }

        void release() noexcept {
            if (!state_) return;
            bool last = false;
            {
                const std::lock_guard lock(state_->mutex);
                last = --state_->producers == 0;
            }
            if (last) state_->changed.notify_one();
            state_.reset();
        }

      private:
        friend class ResultQueue;
        explicit Producer(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    class Consumer {
      public:
        Consumer() = default;
        Consumer(Consumer&&) noexcept = default;
        Consumer& operator=(Consumer&& other) noexcept {
            if (this != &other) {
                release();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Consumer() { release(); }

        // The oldest item, sleeping while the queue is empty and a producer is alive;
        // nothing once the queue is empty and closed.
        std::optional<Item> receive() {
            if (!state_) return std::nullopt;
            std::unique_lock lock(state_->mutex);
            state_->changed.wait(
                lock, [&] { return !state_->items.empty() || state_->producers == 0; });
            if (state_->items.empty()) return std::nullopt;
            std::optional<Item> item(std::move(state_->items.front()));
            state_->items.pop_front();
            return item;
        }

        void release() noexcept {
            if (!state_) return;
            std::deque<Item> discarded;
            {
                const std::lock_guard lock(state_->mutex);
                state_->consumer_alive = false;
                discarded.swap(state_->items);
            }
            state_.reset();
            // discarded items are destroyed here, outside the lock
        }

      private:
        friend class ResultQueue;
        explicit Consumer(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    struct Handles {
        Producer producer;
        Consumer consumer;
    };

    // A new queue with one producer handle and its consumer handle.
    static Handles create() {
        auto state = std::make_shared<State>();
        return Handles{Producer(state), Consumer(state)};
    }
};

}  // namespace tavelorn
