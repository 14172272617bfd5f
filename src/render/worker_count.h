#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavelorn {

// The environment variable that sets the worker count when --threads is absent.
inline constexpr const char* kThreadsVariable = "TAVELORN_RAYTRACER_THREADS";

// --threads wins over the environment value, which wins over the hardware count; a
// request of 0 means one worker, and there are never more workers than rows (but at
// least one, even for an empty window). An environment value that is not valid UTF-8
// or not a well-formed count counts as not set.
std::uint64_t choose_worker_count(std::uint64_t rows, std::optional<std::uint64_t> threads,
                                  std::optional<std::string_view> environment_value,
                                  std::uint64_t hardware_thread_count);

// choose_worker_count with the process's environment and its available processors.
std::uint64_t resolve_worker_count(std::uint64_t rows, std::optional<std::uint64_t> threads);

}  // namespace tavelorn
