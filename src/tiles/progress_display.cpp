/*
 * Renders progress totals as text: a bar line for terminals and a plain line for logs. Both get
 * their values from one function, so they differ only in the separator and the bar. The percentage
 * and the bar share one rounded-down fraction, so neither looks full before the render is
 * finished. Until sizes are known, a waiting message replaces all values.
 */
#include "tiles/progress_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tavelorn {

namespace {

using Wide = unsigned __int128;

// Done parts of `scale`, by pixels when there are any, else by rows; rounded down.
std::uint64_t done_fraction(const ProgressTotals& totals, std::uint64_t scale) {
    // scale must be at least 1. A finished render returns here, so the rest deals only with
    // unfinished ones.
    if (totals.finished()) return scale;
    std::uint64_t done = 0;
    if (totals.pixels_total > 0) {
        // The product is taken in 128 bits because the totals can be as large as 2^64 - 1 and
        // would overflow when multiplied by scale.
        done =
            static_cast<std::uint64_t>(Wide{totals.pixels_done} * scale / totals.pixels_total);
    } else if (totals.rows_total > 0) {
        done = static_cast<std::uint64_t>(Wide{totals.rows_done} * scale / totals.rows_total);
    }
    // Holds an unfinished render one part below full even when all its pixels are counted: 999 of
    // 1000 for the percentage, 29 of 30 for the bar.
    return std::min(done, scale - 1);
}

std::string joined(const ProgressTotals& totals, std::string_view separator) {
    if (!totals.sizes_known) return "waiting for the first progress report";
    std::string text = format_percent(totals);
    text += separator;
    text +=
        "rows " + std::to_string(totals.rows_done) + "/" + std::to_string(totals.rows_total);
    // A count of one tile would add nothing to the rows.
    if (totals.tiles_total > 1) {
        text += separator;
        text += "tiles " + std::to_string(totals.tiles_done) + "/" +
                std::to_string(totals.tiles_total);
    }
    text += separator;
    text += format_throughput(totals.throughput);
    text += separator;
    text += format_eta(eta_seconds(totals));
    return text;
}

}  // namespace

std::string format_percent(const ProgressTotals& totals) {
    // Works in tenths of a percent with integers, so nothing is rounded up on printing: 312
    // becomes "31.2%" and 5 becomes "0.5%".
    const std::uint64_t permille = done_fraction(totals, 1000);
    return std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%";
}

std::string format_throughput(double pixels_per_second) {
    constexpr const char* kPrefixes[] = {"", "k", "M", "G", "T"};
    double value = std::max(pixels_per_second, 0.0);
    std::size_t prefix = 0;
    // The limit is 999.5, not 1000, because 999.6 would print as "1000"; it becomes "1.00 kpx/s"
    // instead. Past the last prefix the number simply grows longer.
    while (value >= 999.5 && prefix + 1 < std::size(kPrefixes)) {
        value /= 1000.0;
        ++prefix;
    }
    char text[64];
    // The limits sit where rounding adds a digit: 9.996 would print as "10.00" with two decimals
    // and so gets one, giving "10.0". Plain px/s shows no decimals.
    const char* format = prefix == 0 || value >= 99.95 ? "%.0f %spx/s"
                         : value >= 9.995              ? "%.1f %spx/s"
                                                       : "%.2f %spx/s";
    std::snprintf(text, sizeof text, format, value, kPrefixes[prefix]);
    return text;
}

std::string format_eta(std::optional<double> seconds) {
    // A year is already no estimate worth reading.
    constexpr double kLongest = 366.0 * 24 * 3600;
    // Written as a negated "less than" so that NaN, for which every comparison is false, also
    // gives "--", as infinity does.
    if (!seconds || !(*seconds < kLongest)) return "ETA --";
    return "ETA " + format_seconds(*seconds);
}

std::string format_seconds(double seconds) {
    // Rounding up comes before the split, so that 59.2 seconds gives 60 and prints as "1m00s",
    // never "60s". Negative values count as 0.
    const auto whole = static_cast<std::uint64_t>(std::ceil(std::max(seconds, 0.0)));
    const std::uint64_t hours = whole / 3600;
    const std::uint64_t minutes = whole / 60 % 60;
    const std::uint64_t secs = whole % 60;
    char text[64];
    if (hours > 0) {
        std::snprintf(
            text, sizeof text, "%lluh%02llum%02llus", static_cast<unsigned long long>(hours),
            static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(secs));
    } else if (minutes > 0) {
        std::snprintf(text, sizeof text, "%llum%02llus",
                      static_cast<unsigned long long>(minutes),
                      static_cast<unsigned long long>(secs));
    } else {
        std::snprintf(text, sizeof text, "%llus", static_cast<unsigned long long>(secs));
    }
    return text;
}

namespace {

std::string bar_of(const ProgressTotals& totals, std::uint64_t cells) {
    const std::uint64_t filled = done_fraction(totals, cells);
    std::string bar = "[";
    bar.append(filled, '#');
    bar.append(cells - filled, '.');
    // The brackets and the two blanks are the 4 characters that the width calculation below sets
    // aside as frame.
    bar += "]  ";
    return bar;
}

}  // namespace

std::string progress_bar_text(const ProgressTotals& totals) {
    if (!totals.sizes_known) return joined(totals, "  ");
    return bar_of(totals, kProgressBarCells) + joined(totals, "  ");
}

std::string progress_bar_text(const ProgressTotals& totals, std::uint64_t columns) {
    // A bar of fewer cells than this says nothing a percentage does not.
    constexpr std::uint64_t kMinCells = 10;
    const std::string values = joined(totals, "  ");
    if (totals.sizes_known) {
        const std::uint64_t frame = 4;  // "[", "]" and two blanks
        // This also guarantees that the subtraction below cannot wrap. With values of 55
        // characters, 80 columns leave 21 cells, 69 leave the minimum of 10, and 68 drop the bar.
        if (values.size() + frame + kMinCells <= columns) {
            const std::uint64_t cells =
                std::min<std::uint64_t>(kProgressBarCells, columns - values.size() - frame);
            return bar_of(totals, cells) + values;
        }
    }
    return values.substr(0, columns);
}

std::string progress_log_text(const ProgressTotals& totals) { return joined(totals, " "); }

}  // namespace tavelorn
