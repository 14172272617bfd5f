/*
 * Adds the reports of single tiles up to totals for the render, estimates the time left from them,
 * and measures a pixel rate from counts seen over time. sum_tile_progress takes sizes from the
 * windows and work done from matching reports; single_render_progress has only the report for
 * both. eta_seconds works on the totals of either. PixelRate stands apart: it keeps its own
 * samples, fed by add in order of time.
 */
#include "tiles/state/progress_totals.h"

#include <limits>

namespace tavelorn {

namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;
    // Unsigned addition wraps, and a wrapped sum is smaller than either operand, which is how the
    // overflow shows.
    return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return product;
}

void add_report(ProgressTotals& totals, const TileProgress& report) {
    totals.rows_done = saturating_add(totals.rows_done, report.completed_rows);
    totals.pixels_done = saturating_add(totals.pixels_done, report.pixels_completed);
    // A finished tile adds no throughput, because its last reported rate no longer helps to
    // shorten the remaining time.
    if (report.is_complete()) {
        ++totals.tiles_done;
    } else {
        totals.throughput += report.throughput;
    }
}

}  // namespace

ProgressTotals sum_tile_progress(std::span<const TileWindow> windows,
                                 std::span<const std::optional<TileProgress>> reports,
                                 const std::vector<bool>& done) {
    ProgressTotals totals;
    totals.tiles_total = windows.size();
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const TileWindow& window = windows[i];
        const std::uint64_t pixels = saturating_multiply(window.width(), window.height());
        totals.rows_total = saturating_add(totals.rows_total, window.height());
        totals.pixels_total = saturating_add(totals.pixels_total, pixels);
        // A tile beyond the end of reports counts as not started. The conditional yields a copy,
        // which the reference keeps alive for this pass of the loop.
        const std::optional<TileProgress>& report =
            i < reports.size() ? reports[i] : std::nullopt;
        if (!report || report->total_rows != window.height() ||
            report->pixels_total != pixels) {
            continue;
        }
        // Every row reported but the image unusable: the tile has to be rendered again.
        const bool redo = i < done.size() && !done[i] && report->is_complete();
        // Tiles beyond the end of done are taken at their report's word, so with the default empty
        // vector no complete report is dropped.
        if (!redo) add_report(totals, *report);
    }
    return totals;
}

ProgressTotals single_render_progress(const std::optional<TileProgress>& report) {
    ProgressTotals totals;
    totals.tiles_total = 1;
    if (!report) {
        totals.sizes_known = false;
        return totals;
    }
    totals.rows_total = report->total_rows;
    totals.pixels_total = report->pixels_total;
    add_report(totals, *report);
    return totals;
}

std::optional<double> eta_seconds(const ProgressTotals& totals) {
    if (totals.finished()) return 0.0;
    if (totals.seconds_left) return totals.seconds_left;
    if (!(totals.throughput > 0.0)) return std::nullopt;
    // Relies on pixels_done not exceeding pixels_total, which parse_progress ensures for each
    // report it accepts. With 1000 pixels, 400 done and 50 per second, 600 remain and the answer
    // is 12 seconds.
    const auto remaining = static_cast<double>(totals.pixels_total - totals.pixels_done);
    return remaining / totals.throughput;
}

void PixelRate::add(double seconds, std::uint64_t pixels_done) {
    if (!samples_.empty() && pixels_done < samples_.back().pixels) {
        samples_.clear();
        first_.reset();
    }
    const Sample sample{seconds, pixels_done};
    if (!first_) first_ = sample;
    samples_.push_back(sample);
    // Keep one look at or before the window's start, so the window is covered whole.
    while (samples_.size() > 1 && samples_[1].seconds <= seconds - kWindowSeconds) {
        // After looks at 0, 4, 9 and 12 seconds, one at 15 puts the window's start at 5: the look
        // at 0 goes, since the one at 4 already lies before the start, and 4 stays because 9 does
        // not.
        samples_.pop_front();
    }
}

std::optional<double> PixelRate::rate_between(const Sample& from, const Sample& to) {
    const double span = to.seconds - from.seconds;
    if (!(span >= kMinSpanSeconds)) return std::nullopt;
    // The unsigned difference cannot wrap, because add drops all earlier samples, first_ included,
    // when the count falls.
    return static_cast<double>(to.pixels - from.pixels) / span;
}

std::optional<double> PixelRate::recent() const {
    if (samples_.empty()) return std::nullopt;
    return rate_between(samples_.front(), samples_.back());
}

std::optional<double> PixelRate::average() const {
    if (!first_) return std::nullopt;
    // samples_ is not empty here: first_ is set only together with a new sample, and trimming
    // leaves at least one.
    return rate_between(*first_, samples_.back());
}

}  // namespace tavelorn
