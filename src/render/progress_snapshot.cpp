/*
 * Turns clock differences and row counts into the text of one progress line. The two elapsed
 * functions split a clock difference into whole seconds and a remainder, and their results go into
 * make_progress_snapshot, which derives the pixel counts, throughput, eta and percentage. The line
 * formatter then writes that snapshot through the two number formatters. No state is kept between
 * calls, so a line depends on its arguments alone.
 */
#include "render/progress_snapshot.h"

#include <array>
#include <charconv>
#include <limits>

namespace tavelorn {

namespace {

constexpr double kNanosecondsPerSecond = 1e9;
constexpr std::int64_t kNanosecondsPerMillisecond = 1'000'000;
constexpr unsigned __int128 kMillisecondsPerSecond = 1000;

// Stops at 2^64 - 1 where the product would otherwise wrap round to a misleadingly small pixel
// count.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return std::numeric_limits<std::uint64_t>::max();
    return product;
}

std::chrono::nanoseconds not_negative(std::chrono::nanoseconds elapsed) {
    return elapsed < std::chrono::nanoseconds::zero() ? std::chrono::nanoseconds::zero()
                                                      : elapsed;
}

}  // namespace

double elapsed_seconds(std::chrono::nanoseconds elapsed) {
    elapsed = not_negative(elapsed);
    // The split keeps both counts small enough to convert to double exactly; a single nanosecond
    // count above 2^53 could be rounded. 2,500,000,000 ns gives 2 + 0.5 = 2.5.
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = elapsed - whole;
    const double whole_seconds = static_cast<double>(whole.count());
    const double fraction = static_cast<double>(nanos.count()) / kNanosecondsPerSecond;
    return whole_seconds + fraction;
}

unsigned __int128 elapsed_milliseconds(std::chrono::nanoseconds elapsed) {
    elapsed = not_negative(elapsed);
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = elapsed - whole;
    const auto whole_seconds = static_cast<unsigned __int128>(whole.count());
    // Integer division drops what is below a millisecond: 2,345,678,901 ns splits into 2 s and
    // 345,678,901 ns, giving 2 * 1000 + 345 = 2345.
    const auto millis =
        static_cast<unsigned __int128>(nanos.count() / kNanosecondsPerMillisecond);
    return whole_seconds * kMillisecondsPerSecond + millis;
}

ProgressSnapshot make_progress_snapshot(std::uint64_t completed, std::uint64_t rows,
                                        std::uint64_t columns, std::uint64_t worker_count,
                                        double seconds, unsigned __int128 elapsed_ms) {
    ProgressSnapshot snapshot;
    snapshot.completed_rows = completed;
    snapshot.total_rows = rows;
    snapshot.pixels_total = saturating_product(columns, rows);
    snapshot.pixels_completed = saturating_product(columns, completed);
    // At zero seconds, or before a pixel is done, throughput and eta keep their 0.0, which avoids
    // dividing by zero. With 100 columns, 4 of 10 rows and 2 seconds, throughput is 400 / 2 = 200
    // and eta is 600 / 200 = 3.
    if (seconds > 0.0) {
        snapshot.throughput = static_cast<double>(snapshot.pixels_completed) / seconds;
        if (snapshot.throughput > 0.0) {
            // Compared first because the unsigned subtraction would wrap if completed exceeded
            // rows.
            const std::uint64_t remaining =
                snapshot.pixels_total > snapshot.pixels_completed
                    ? snapshot.pixels_total - snapshot.pixels_completed
                    : 0;
            snapshot.eta = static_cast<double>(remaining) / snapshot.throughput;
        }
    }
    if (rows == 0) {
        // An empty render counts as finished; 0 / 0 would give NaN.
        snapshot.percent = 100.0;
    } else {
        const double scaled = static_cast<double>(completed) * 100.0;
        snapshot.percent = scaled / static_cast<double>(rows);
    }
    snapshot.elapsed_ms = elapsed_ms;
    snapshot.threads = worker_count;
    return snapshot;
}

// Each inserted value is a formatted number, so nothing here needs JSON escaping.
std::string format_progress_line(const ProgressSnapshot& snapshot) {
    std::string line;
    line += R"({"schema":"tavelorn.task-progress.v1","phase":"rendering","progress_percent":)";
    line += format_fixed_three(snapshot.percent);
    line += R"(,"completed_units":)";
    line += format_decimal(snapshot.completed_rows);
    line += R"(,"total_units":)";
    line += format_decimal(snapshot.total_rows);
    line += R"(,"unit":"rows","pixels_completed":)";
    line += format_decimal(snapshot.pixels_completed);
    line += R"(,"pixels_total":)";
    line += format_decimal(snapshot.pixels_total);
    line += R"(,"throughput_units_per_second":)";
    line += format_fixed_three(snapshot.throughput);
    line += R"(,"eta_seconds":)";
    line += format_fixed_three(snapshot.eta);
    line += R"(,"elapsed_ms":)";
    line += format_decimal(snapshot.elapsed_ms);
    line += R"(,"threads":)";
    line += format_decimal(snapshot.threads);
    line += '}';
    return line;
}

std::string format_fixed_three(double value) {
    // Enough for the 309 integer digits of the largest double, the point and three decimals.
    std::array<char, 320> buffer;
    // to_chars ignores the locale, so the decimal separator stays a point, as JSON requires. It
    // writes no terminating zero; result.ptr marks the end of the text.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                      std::chars_format::fixed, 3);
    return std::string(buffer.data(), result.ptr);
}

std::string format_decimal(unsigned __int128 value) {
    // 2^128 has 39 digits.
    std::array<char, 40> digits;
    // Fills the buffer from the back, since the remainder yields the lowest digit first: 507
    // stores 7, then 0, then 5. The do loop runs at least once, so zero gives "0".
    std::size_t start = digits.size();
    do {
        digits[--start] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    return std::string(digits.data() + start, digits.size() - start);
}

}  // namespace tavelorn
