#pragma once

#include <cstdio>
#include <cstdlib>

namespace tavelorn::fuzz {

// A broken invariant is a finding like a crash: say which one, then abort so that the
// fuzzer keeps the input.
[[noreturn]] inline void invariant_broken(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void check(bool holds, const char* what) {
    if (!holds) invariant_broken(what);
}

}  // namespace tavelorn::fuzz
