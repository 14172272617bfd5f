#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace tavelorn {

// Starts a detached thread running body with the given stack reservation.
// On failure returns the operating system's error text.
std::expected<void, std::string> start_detached_thread(std::function<void()> body,
                                                       std::size_t stack_size);

// Logical processors this process may run on (its affinity mask); 1 when unknown.
std::size_t available_processor_count();

}  // namespace tavelorn
