/*
 * Sorts the end of a tile's run into done, transient or permanent failure, and turns that class
 * into an exit status or a name and back. The end of a renderer passes from classify_renderer_end
 * to classify_failure_text, which takes the error code off the end of the last line and looks it
 * up in one table. What is not recognised as transient falls through to permanent. Nothing here
 * keeps state between calls.
 */
#include "tiles/state/tile_end_class.h"

#include <cerrno>
#include <charconv>

namespace tavelorn {

namespace {

constexpr std::string_view kOsErrorOpen = "(os error ";

// Shortages and faults of the machine the tile ran on: another try, later or elsewhere,
// can succeed with the same inputs.
constexpr int kTransientErrors[] = {
    ENOSPC, EDQUOT, ENOMEM, EIO, EAGAIN, ENFILE, EMFILE, ESTALE, ETIMEDOUT, EINTR, EBUSY,
};

// The code N of a text ending in "(os error N)".
std::optional<int> os_error_code(std::string_view text) {
    if (!text.ends_with(')')) return std::nullopt;
    // The last occurrence counts: "copy (os error 2): write (os error 28)" gives 28.
    const std::size_t open = text.rfind(kOsErrorOpen);
    if (open == std::string_view::npos) return std::nullopt;
    const char* first = text.data() + open + kOsErrorOpen.size();
    const char* last = text.data() + text.size() - 1;
    int code = 0;
    const auto [end, error] = std::from_chars(first, last, code);
    // The digits must reach right up to the closing parenthesis, so "(os error 28x)" and "(os
    // error )" give no code, nor does a number too large for an int.
    if (error != std::errc() || end != last) return std::nullopt;
    return code;
}

}  // namespace

int exit_status_of(TileEndClass end_class) {
    switch (end_class) {
        case TileEndClass::kDone:
            return kDoneStatus;
        case TileEndClass::kFailedTransient:
            return kTransientFailureStatus;
        case TileEndClass::kFailedPermanent:
            return kPermanentFailureStatus;
    }
    return kPermanentFailureStatus;
}

std::string_view end_class_name(TileEndClass end_class) {
    switch (end_class) {
        case TileEndClass::kDone:
            return "done";
        case TileEndClass::kFailedTransient:
            return "failed_transient";
        case TileEndClass::kFailedPermanent:
            return "failed_permanent";
    }
    return "failed_permanent";
}

std::optional<TileEndClass> parse_end_class(std::string_view name) {
    for (const TileEndClass end_class : {TileEndClass::kDone, TileEndClass::kFailedTransient,
                                         TileEndClass::kFailedPermanent}) {
        // Comparing with end_class_name keeps the spellings in one place, but a new class must
        // join this list or its name will not parse.
        if (end_class_name(end_class) == name) return end_class;
    }
    return std::nullopt;
}

TileEndClass classify_failure_text(std::string_view text) {
    if (text.ends_with("failed to write whole buffer")) return TileEndClass::kFailedTransient;
    const auto code = os_error_code(text);
    if (!code) return TileEndClass::kFailedPermanent;
    for (const int transient : kTransientErrors) {
        if (*code == transient) return TileEndClass::kFailedTransient;
    }
    return TileEndClass::kFailedPermanent;
}

TileEndClass classify_renderer_end(std::optional<int> exit_status, std::optional<int> signal,
                                   std::string_view last_line) {
    // A signal decides before the exit status and the last line are looked at.
    if (signal) return TileEndClass::kFailedTransient;
    if (exit_status && *exit_status == 0) return TileEndClass::kDone;
    return classify_failure_text(last_line);
}

TileEndClass worse_end(TileEndClass a, TileEndClass b) {
    // Relies on the enumerators being declared from best to worst.
    return static_cast<int>(a) > static_cast<int>(b) ? a : b;
}

}  // namespace tavelorn
