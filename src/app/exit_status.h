#pragma once

namespace tavelorn {

// The only statuses the program itself ends with.
enum class ExitStatus : int {
    kSuccess = 0,
    kFailure = 2,
    kInternalFailure = 101,
};

}  // namespace tavelorn
