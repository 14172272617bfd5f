#pragma once

#include <string_view>

namespace tavelorn {

enum class StandardErrorStatus { kWritten, kClosed, kFailed };

// Writes straight to file descriptor 2, no buffer of our own, repeating after
// partial and interrupted writes. A closed descriptor is reported as kClosed so
// that the caller can drop the text silently.
StandardErrorStatus write_standard_error(std::string_view text);

// Points any of descriptors 0, 1 and 2 that is not open at /dev/null, so that a file
// the program opens later can never take the number of a standard stream.
void occupy_closed_standard_descriptors();

// A peer that has gone away must surface as a write error, not as a fatal signal.
void ignore_broken_pipe_signal();

}  // namespace tavelorn
