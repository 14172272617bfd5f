// The program exactly as src/main.cpp runs it, with faults injected into the worker pool
// from TAVELORN_TEST_FAULT:
//   spawn:N  the start of worker N (counting from 0) fails as if the system were out
//            of threads;
//   row:R    the worker that claims window row R throws while tracing it.
// Anything else injects nothing.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/program_entry.h"
#include "base/os_error.h"
#include "base/parse_count.h"
#include "base/threads.h"

namespace {

constexpr std::size_t kStackSize = 2 * 1024 * 1024;

tavelorn::RenderHooks hooks_from(std::string_view fault) {
    tavelorn::RenderHooks hooks;
    const std::size_t colon = fault.find(':');
    if (colon == std::string_view::npos) return hooks;
    const std::string_view kind = fault.substr(0, colon);
    const std::optional<std::uint64_t> index = tavelorn::parse_count(fault.substr(colon + 1));
    if (!index) return hooks;

    if (kind == "spawn") {
        auto starts = std::make_shared<std::uint64_t>(0);
        hooks.start_worker =
            [starts,
             failing = *index](std::function<void()> body) -> std::expected<void, std::string> {
            if ((*starts)++ == failing) return std::unexpected(tavelorn::os_error_text(EAGAIN));
            return tavelorn::start_detached_thread(std::move(body), kStackSize);
        };
    } else if (kind == "row") {
        hooks.before_row = [failing = *index](std::uint64_t row) {
            if (row == failing) {
                throw std::runtime_error("injected fault in row " + std::to_string(row));
            }
        };
    }
    return hooks;
}

}  // namespace

int main(int argc, char** argv) {
    const char* fault = std::getenv("TAVELORN_TEST_FAULT");
    const tavelorn::RenderHooks hooks = hooks_from(fault ? fault : "");
    ::_exit(tavelorn::program_main(argc, argv, hooks));
}
