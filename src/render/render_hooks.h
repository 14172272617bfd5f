#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace tavelorn {

// Test seams for the failure paths of the worker pool. Empty members mean the
// production behaviour.
struct RenderHooks {
    // Starts one worker thread running body; returns the OS error text on failure.
    std::function<std::expected<void, std::string>(std::function<void()> body)> start_worker;
    // Runs in the worker before it traces a claimed row; throwing simulates a worker
    // that fails while tracing.
    std::function<void(std::uint64_t row)> before_row;
};

}  // namespace tavelorn
