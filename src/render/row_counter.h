#pragma once

#include <atomic>
#include <cstdint>

namespace tavelorn {

// Hands out window row numbers 0, 1, 2, ... to the workers, each number to exactly one
// claimant. It keeps counting past the last row; a claim beyond it tells the worker to stop.
class RowCounter {
  public:
    std::uint64_t claim() { return next_.fetch_add(1, std::memory_order_relaxed); }

  private:
    // Relaxed is enough: the rows' bytes travel through the result queue, which orders them.
    std::atomic<std::uint64_t> next_{0};
};

}  // namespace tavelorn
