#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace tavelorn {

// Row buffers the run driver hands back once their bytes are in the frame, for the
// workers to fill again: a row then costs no allocation, no zero fill and no page faults.
// Shared by the workers and the driver.
class RowBufferPool {
  public:
    // A buffer of exactly size bytes: a returned one where there is one (its old bytes
    // still in it, to be overwritten), else a new one.
    std::vector<std::uint8_t> take(std::size_t size) {
        std::vector<std::uint8_t> buffer;
        {
            const std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                buffer = std::move(free_.back());
                free_.pop_back();
            }
        }
        buffer.resize(size);
        return buffer;
    }

    void give_back(std::vector<std::uint8_t> buffer) {
        const std::lock_guard lock(mutex_);
        free_.push_back(std::move(buffer));
    }

  private:
    std::mutex mutex_;
    std::vector<std::vector<std::uint8_t>> free_;
};

}  // namespace tavelorn
