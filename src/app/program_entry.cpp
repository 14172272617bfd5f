/*
 * Turns the outcome of one run into an exit status. The arguments are checked first and then
 * handed to run(); a failure from either step goes through end_with, which prints it and picks the
 * status. Standard descriptors and the broken-pipe signal are dealt with before anything is
 * printed or opened.
 */
#include "app/program_entry.h"

#include <cstdio>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/exit_status.h"
#include "app/run.h"
#include "app/run_report.h"
#include "base/standard_error.h"
#include "base/utf8.h"

namespace tavelorn {

namespace {

int status_code(ExitStatus status) { return static_cast<int>(status); }

// Printable ASCII as is, every other byte as \xNN, so the report shows the argument.
std::string quoted_argument(std::string_view argument) {
    std::string shown = "\"";
    for (const char c : argument) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\') {
            shown += c;
        } else {
            // Room for four characters and the terminating null: a quote, 0x22, becomes \x22.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        }
    }
    shown += '"';
    return shown;
}

int end_with(const Failure& failure) {
    if (failure.kind == FailureKind::kInternal) {
        print_internal_failure(failure.message);
        return status_code(ExitStatus::kInternalFailure);
    }
    // An ordinary failure whose line could not be written ends with 101 instead of 2.
    if (print_error(failure.message) == StandardErrorStatus::kFailed) {
        return status_code(ExitStatus::kInternalFailure);
    }
    return status_code(ExitStatus::kFailure);
}

}  // namespace

int program_main(int argc, char** argv, const RenderHooks& hooks) {
    occupy_closed_standard_descriptors();
    ignore_broken_pipe_signal();

    // Starts at 0, so the program name is checked as well.
    for (int i = 0; i < argc; ++i) {
        if (!is_valid_utf8(argv[i])) {
            return end_with(
                internal_failure("argument is not valid Unicode: " + quoted_argument(argv[i])));
        }
    }
    try {
        // With argc 0 both ends of the range are argv, which gives an empty vector.
        const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
        const auto outcome = run(arguments, hooks);
        if (!outcome) return end_with(outcome.error());
        return status_code(ExitStatus::kSuccess);
    } catch (const std::bad_alloc&) {
        return end_with(internal_failure("memory allocation failed"));
    }
}

}  // namespace tavelorn
