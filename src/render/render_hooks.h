#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace tavelorn {

// Which tracer colours the pixels. Both give the same bytes; the list scan is the
// reference definition, built into a binary of its own for tests and benchmarks.
enum class Tracer {
    kAccelerated,  // the scene's hierarchy, built once before the workers start
    kListScan,     // every ray against every object, in list order
};

// Seams of the worker pool: the tracer, and the failure paths for tests. Empty members
// mean the production behaviour.
struct RenderHooks {
    // Starts one worker thread running body; returns the OS error text on failure.
    std::function<std::expected<void, std::string>(std::function<void()> body)> start_worker;
    // Runs in the worker before it traces a claimed row; throwing simulates a worker
    // that fails while tracing.
    std::function<void(std::uint64_t row)> before_row;
    Tracer tracer = Tracer::kAccelerated;
};

}  // namespace tavelorn
