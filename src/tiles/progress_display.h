#pragma once

#include <optional>
#include <string>

#include "tiles/progress_totals.h"

namespace tavelorn {

inline constexpr std::size_t kProgressBarCells = 30;

// For a terminal line rewritten in place:
// "[#########.....................]  31.2%  rows 1234/3960  tiles 2/6  4.56 Mpx/s  ETA 2m13s"
std::string progress_bar_text(const ProgressTotals& totals);

// The same at most `columns` characters wide: a shorter bar first, then no bar, then the
// text cut.
std::string progress_bar_text(const ProgressTotals& totals, std::uint64_t columns);

// The same values without the bar, for logs and pipes:
// "31.2% rows 1234/3960 tiles 2/6 4.56 Mpx/s ETA 2m13s"
std::string progress_log_text(const ProgressTotals& totals);

// Done as a percentage with one decimal, rounded down; 100.0% only when finished, so
// rows all reported with an image still missing stay at 99.9%.
std::string format_percent(const ProgressTotals& totals);

// "850 px/s", "12.3 kpx/s", "4.56 Mpx/s": three significant digits.
std::string format_throughput(double pixels_per_second);

// "42s", "5m03s", "1h02m03s", rounded up to whole seconds.
std::string format_seconds(double seconds);

// "ETA 42s", "ETA 5m03s", "ETA 1h02m03s"; "ETA --" without an estimate.
std::string format_eta(std::optional<double> seconds);

}  // namespace tavelorn
