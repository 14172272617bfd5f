#include "render/worker_count.h"

#include <algorithm>
#include <cstdlib>

#include "base/parse_count.h"
#include "base/threads.h"
#include "base/utf8.h"

namespace tavelorn {

std::uint64_t choose_worker_count(std::uint64_t rows, std::optional<std::uint64_t> threads,
                                  std::optional<std::string_view> environment_value,
                                  std::uint64_t hardware_thread_count) {
    std::optional<std::uint64_t> environment_count;
    if (environment_value && is_valid_utf8(*environment_value)) {
        environment_count = parse_count(*environment_value);
    }
    const std::uint64_t hardware = std::max<std::uint64_t>(hardware_thread_count, 1);
    const std::uint64_t requested = threads.value_or(environment_count.value_or(hardware));
    return std::min(std::max<std::uint64_t>(requested, 1), std::max<std::uint64_t>(rows, 1));
}

std::uint64_t resolve_worker_count(std::uint64_t rows, std::optional<std::uint64_t> threads) {
    std::optional<std::string_view> environment_value;
    if (const char* text = std::getenv(kThreadsVariable)) environment_value = text;
    return choose_worker_count(rows, threads, environment_value, available_processor_count());
}

}  // namespace tavelorn
