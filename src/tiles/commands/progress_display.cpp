#include "tiles/commands/progress_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>
#include <vector>

namespace tavelorn {

namespace {

using Wide = unsigned __int128;

// Done parts of `scale`, by pixels when there are any, else by rows; rounded down.
std::uint64_t done_fraction(const ProgressTotals& totals, std::uint64_t scale) {
    if (totals.finished()) return scale;
    std::uint64_t done = 0;
    if (totals.pixels_total > 0) {
        done =
            static_cast<std::uint64_t>(Wide{totals.pixels_done} * scale / totals.pixels_total);
    } else if (totals.rows_total > 0) {
        done = static_cast<std::uint64_t>(Wide{totals.rows_done} * scale / totals.rows_total);
    }
    return std::min(done, scale - 1);
}

}  // namespace

std::string format_percent(const ProgressTotals& totals) {
    const std::uint64_t permille = done_fraction(totals, 1000);
    return std::to_string(permille / 10) + "." + std::to_string(permille % 10) + "%";
}

std::string format_throughput(double pixels_per_second) {
    constexpr const char* kPrefixes[] = {"", "k", "M", "G", "T", "P", "E"};
    double value = std::max(pixels_per_second, 0.0);
    std::size_t prefix = 0;
    while (value >= 999.5 && prefix + 1 < std::size(kPrefixes)) {
        value /= 1000.0;
        ++prefix;
    }
    // Beyond any machine: a bound, not a number hundreds of digits long.
    if (!(value < 999.5)) return ">999 Epx/s";
    char text[64];
    const char* format = prefix == 0 || value >= 99.95 ? "%.0f %spx/s"
                         : value >= 9.995              ? "%.1f %spx/s"
                                                       : "%.2f %spx/s";
    std::snprintf(text, sizeof text, format, value, kPrefixes[prefix]);
    return text;
}

std::string format_eta(std::optional<double> seconds) {
    // A year is already no estimate worth reading.
    constexpr double kLongest = 366.0 * 24 * 3600;
    // Past 99 hours only the order of magnitude matters, and the field keeps its width.
    constexpr double kHoursShown = 99.0 * 3600;
    if (!seconds || !(*seconds < kLongest)) return "ETA --";
    if (*seconds > kHoursShown) return "ETA >99h";
    return "ETA " + format_seconds(*seconds);
}

std::string format_seconds(double seconds) {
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

// The widest text of each field whose text changes while a render runs.
constexpr std::size_t kPercentWidth = 6;      // "100.0%"
constexpr std::size_t kThroughputWidth = 10;  // "4.56 Mpx/s"
constexpr std::size_t kEtaWidth = 12;         // "ETA 1h02m03s"
// A bar of fewer cells than this says nothing a percentage does not.
constexpr std::size_t kMinCells = 10;
// "[" and "]" around the cells.
constexpr std::size_t kBarFrame = 2;
constexpr std::string_view kGap = "  ";

std::string padded_left(std::string text, std::size_t width) {
    if (text.size() < width) text.insert(0, width - text.size(), ' ');
    return text;
}

std::string padded_right(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// "rows  34/3960": the count done takes the width of the total, so it never moves.
std::string count_text(std::string_view label, std::uint64_t done, std::uint64_t total) {
    const std::string all = std::to_string(total);
    return std::string(label) + " " + padded_left(std::to_string(done), all.size()) + "/" + all;
}

std::string bar_of(const ProgressTotals& totals, std::uint64_t cells) {
    const std::uint64_t filled = done_fraction(totals, cells);
    std::string bar = "[";
    bar.append(filled, '#');
    bar.append(cells - filled, '.');
    bar += "]";
    return bar;
}

// One field of a terminal line; the lower the rank, the longer it stays when the line
// is too narrow. The bar has no text: its cells take the room the others leave.
struct Field {
    std::string text;
    int rank = 0;
    bool bar = false;
};

enum Rank { kPercentRank, kTimeRank, kBarRank, kTilesRank, kThroughputRank, kRowsRank };

// Which fields a line keeps (those of rank up to `keep`) and how many cells its bar has
// (0 without a bar).
struct Layout {
    int keep = kPercentRank;
    std::uint64_t cells = 0;
};

// The widest line that fits: the least important fields leave first, whole, and the bar
// narrows to kMinCells before it goes. None when not even the percentage fits.
std::optional<Layout> layout_of(const std::vector<Field>& fields, std::uint64_t columns) {
    for (int keep = kRowsRank; keep >= kPercentRank; --keep) {
        std::uint64_t width = 0;
        std::size_t count = 0;
        bool with_bar = false;
        for (const Field& field : fields) {
            if (field.rank > keep) continue;
            width += field.text.size();
            with_bar = with_bar || field.bar;
            ++count;
        }
        width += (count - 1) * kGap.size();
        if (with_bar) width += kBarFrame;
        const std::uint64_t least = with_bar ? width + kMinCells : width;
        if (least > columns) continue;
        return Layout{
            keep, with_bar ? std::min<std::uint64_t>(kProgressBarCells, columns - width) : 0};
    }
    return std::nullopt;
}

// The fields of rank up to `keep`, and the bar of `cells` cells wherever it has any.
std::string joined(const ProgressTotals& totals, const std::vector<Field>& fields, int keep,
                   std::uint64_t cells) {
    std::string line;
    for (const Field& field : fields) {
        if (field.bar ? cells == 0 : field.rank > keep) continue;
        if (!line.empty()) line += kGap;
        line += field.bar ? bar_of(totals, cells) : field.text;
    }
    return line;
}

// Bar, percentage, rows and tiles: what the running and the finished line share.
std::vector<Field> progress_fields(const ProgressTotals& totals) {
    std::vector<Field> fields;
    fields.push_back({"", kBarRank, true});
    fields.push_back({padded_left(format_percent(totals), kPercentWidth), kPercentRank});
    fields.push_back({count_text("rows", totals.rows_done, totals.rows_total), kRowsRank});
    if (totals.tiles_total > 1) {
        fields.push_back(
            {count_text("tiles", totals.tiles_done, totals.tiles_total), kTilesRank});
    }
    return fields;
}

// The fields of a line while the render runs, the rate and the time left at their widest.
std::vector<Field> running_fields(const ProgressTotals& totals) {
    std::vector<Field> fields = progress_fields(totals);
    fields.push_back(
        {padded_left(format_throughput(totals.throughput), kThroughputWidth), kThroughputRank});
    fields.push_back({padded_right(format_eta(eta_seconds(totals)), kEtaWidth), kTimeRank});
    return fields;
}

constexpr std::string_view kWaiting = "waiting for the first progress report";

std::string counts_text(const ProgressTotals& totals) {
    std::string text = format_percent(totals);
    text +=
        " rows " + std::to_string(totals.rows_done) + "/" + std::to_string(totals.rows_total);
    if (totals.tiles_total > 1) {
        text += " tiles " + std::to_string(totals.tiles_done) + "/" +
                std::to_string(totals.tiles_total);
    }
    return text;
}

std::string average_text(double pixels_per_second) {
    return "average " + format_throughput(pixels_per_second);
}

}  // namespace

std::string progress_bar_text(const ProgressTotals& totals) {
    return progress_bar_text(totals, std::numeric_limits<std::uint64_t>::max());
}

std::string progress_bar_text(const ProgressTotals& totals, std::uint64_t columns) {
    if (!totals.sizes_known) return std::string(kWaiting.substr(0, columns));
    const std::vector<Field> fields = running_fields(totals);
    const std::optional<Layout> layout = layout_of(fields, columns);
    if (!layout) return format_percent(totals).substr(0, columns);
    return joined(totals, fields, layout->keep, layout->cells);
}

std::string finished_bar_text(const ProgressTotals& totals, double seconds,
                              std::optional<double> average, std::uint64_t columns) {
    // The bar keeps the cells it had while the render ran, so it does not jump on the last
    // line; the average and the total time, which may be wider than the rate and the time
    // left they replace, make room by leaving out fields, never the bar.
    const std::optional<Layout> layout = layout_of(running_fields(totals), columns);
    if (!layout) return format_percent(totals).substr(0, columns);
    std::vector<Field> fields = progress_fields(totals);
    if (average) fields.push_back({average_text(*average), kThroughputRank});
    fields.push_back({"total " + format_seconds(seconds), kTimeRank});
    for (int keep = layout->keep; keep > kPercentRank; --keep) {
        std::string line = joined(totals, fields, keep, layout->cells);
        if (line.size() <= columns) return line;
    }
    return joined(totals, fields, kPercentRank, layout->cells);
}

std::string progress_log_text(const ProgressTotals& totals) {
    if (!totals.sizes_known) return std::string(kWaiting);
    return counts_text(totals) + " " + format_throughput(totals.throughput) + " " +
           format_eta(eta_seconds(totals));
}

std::string finished_log_text(const ProgressTotals& totals, double seconds,
                              std::optional<double> average) {
    std::string text = counts_text(totals);
    if (average) {
        text += ' ';
        text += average_text(*average);
    }
    text += " total ";
    text += format_seconds(seconds);
    return text;
}

}  // namespace tavelorn
