#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tavelorn {

// The values of one progress line, in the order they are written.
struct ProgressSnapshot {
    double percent = 0.0;
    std::uint64_t completed_rows = 0;
    std::uint64_t total_rows = 0;
    std::uint64_t pixels_completed = 0;
    std::uint64_t pixels_total = 0;
    double throughput = 0.0;  // pixels per second
    double eta = 0.0;         // seconds
    unsigned __int128 elapsed_ms = 0;
    std::uint64_t threads = 0;
};

// A clock difference as whole seconds plus nanoseconds / 10^9; negative counts as zero.
double elapsed_seconds(std::chrono::nanoseconds elapsed);

// A clock difference truncated to whole milliseconds; negative counts as zero.
unsigned __int128 elapsed_milliseconds(std::chrono::nanoseconds elapsed);

// seconds feeds the throughput and the eta, elapsed_ms is written as it is.
ProgressSnapshot make_progress_snapshot(std::uint64_t completed, std::uint64_t rows,
                                        std::uint64_t columns, std::uint64_t worker_count,
                                        double seconds, unsigned __int128 elapsed_ms);

// The one-line JSON object, without white space and without a line terminator.
std::string format_progress_line(const ProgressSnapshot& snapshot);

// Fixed point with exactly three decimals, rounded from the exact binary value with
// ties to even, all integer digits written out.
std::string format_fixed_three(double value);

std::string format_decimal(unsigned __int128 value);

}  // namespace tavelorn
