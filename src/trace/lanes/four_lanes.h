#pragma once

// Four-lane (AVX2) code on x86: TAVELORN_FOUR_LANES says whether it is built, and
// TAVELORN_AVX2 marks each function compiled for AVX2. Such functions are chosen at run
// time (four_lane_supported), and the attribute goes on them one by one, so that no inline
// function shared with the rest of the program is ever emitted with AVX2 instructions.
// AVX2 alone, never FMA: a product and a sum stay two roundings.

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TAVELORN_FOUR_LANES 1
#define TAVELORN_AVX2 __attribute__((target("avx2")))
#endif
