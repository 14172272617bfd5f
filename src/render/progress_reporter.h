#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tavelorn {

// Keeps the progress status file: one JSON object, replaced on every report.
// Without a path it does nothing at all.
class ProgressReporter {
  public:
    using Clock = std::chrono::steady_clock;
    // Reads the clock; tests substitute their own readings.
    using NowFunction = std::function<Clock::time_point()>;

    explicit ProgressReporter(std::optional<std::string> path);
    ProgressReporter(std::optional<std::string> path, NowFunction now);

    // Completes the reporter once the workers are known, before the first report.
    void start(Clock::time_point render_start, std::uint64_t rows, std::uint64_t columns,
               std::uint64_t worker_count);

    // Writes the snapshot for `completed` rows; every failure is silent.
    void report(std::uint64_t completed) const;

  private:
    void write_snapshot(std::uint64_t completed) const;

    std::optional<std::string> path_;
    NowFunction now_;
    Clock::time_point render_start_{};
    std::uint64_t rows_ = 0;
    std::uint64_t columns_ = 0;
    std::uint64_t worker_count_ = 0;
};

}  // namespace tavelorn
