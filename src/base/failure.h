#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace tavelorn {

// How a failed run ends: an ordinary failure becomes the error line and status 2,
// an internal failure (a broken invariant) becomes a failure report and status 101.
enum class FailureKind { kOrdinary, kInternal };

// The message for anything too large to hold in memory.
inline constexpr std::string_view kOutOfMemoryMessage = "out of memory";

struct Failure {
    FailureKind kind = FailureKind::kOrdinary;
    std::string message;
};

inline Failure ordinary_failure(std::string message) {
    return Failure{FailureKind::kOrdinary, std::move(message)};
}

inline Failure internal_failure(std::string message) {
    return Failure{FailureKind::kInternal, std::move(message)};
}

}  // namespace tavelorn
