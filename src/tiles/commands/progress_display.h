#pragma once

#include <optional>
#include <string>

#include "tiles/state/progress_totals.h"

namespace tavelorn {

inline constexpr std::size_t kProgressBarCells = 30;

// For a terminal line rewritten in place, every field at a fixed width for the whole
// render so that nothing moves from one frame to the next:
// "[#########.....................]   31.1%  rows 1234/3960  tiles 2/6  4.56 Mpx/s  ETA 1s "
std::string progress_bar_text(const ProgressTotals& totals);

// The same at most `columns` characters wide. Fields that do not fit are left out whole,
// least important first: rows, throughput, tiles, the bar (first narrowed to 10 cells),
// then the time left; the percentage stays, cut only below its own width.
std::string progress_bar_text(const ProgressTotals& totals, std::uint64_t columns);

// The line a terminal keeps once every tile is done: the time the watch took and its
// average throughput (left out when the watch was too short to measure one), in place of
// the current throughput and the time left. Its bar has the cells of the running line at
// the same width, so the bar keeps one width from the first line to the last.
// "[##############################]  100.0%  rows 3960/3960  tiles 6/6  average 4.56 Mpx/s
// total 14s"
std::string finished_bar_text(const ProgressTotals& totals, double seconds,
                              std::optional<double> average, std::uint64_t columns);

// The values without the bar or padding, for logs and pipes:
// "31.1% rows 1234/3960 tiles 2/6 4.56 Mpx/s ETA 2m13s"
std::string progress_log_text(const ProgressTotals& totals);

// The plain line once every tile is done:
// "100.0% rows 3960/3960 tiles 6/6 average 4.56 Mpx/s total 14s"
std::string finished_log_text(const ProgressTotals& totals, double seconds,
                              std::optional<double> average);

// Done as a percentage with one decimal, rounded down; 100.0% only when finished, so
// rows all reported with an image still missing stay at 99.9%.
std::string format_percent(const ProgressTotals& totals);

// "850 px/s", "12.3 kpx/s", "4.56 Mpx/s": three significant digits.
std::string format_throughput(double pixels_per_second);

// "42s", "5m03s", "1h02m03s", rounded up to whole seconds.
std::string format_seconds(double seconds);

// "ETA 42s", "ETA 5m03s", "ETA 1h02m03s", "ETA >99h"; "ETA --" without an estimate.
std::string format_eta(std::optional<double> seconds);

}  // namespace tavelorn
