/*
 * Checks UTF-8 with a small state machine: a lead byte sets how many continuation bytes must
 * follow and the range of the next one, and each continuation byte counts down. The validator
 * skips ASCII runs quickly, while the locator visits single bytes to keep line, column and offset.
 * Both spell out the same lead-byte rules, so a change to one must be made to the other.
 */
#include "base/utf8.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavelorn {

namespace {

// The top bit of each of eight bytes, which ASCII leaves clear.
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The index of the first byte at or after i that is not ASCII, checking sixteen bytes at a
// time; scene files are almost all ASCII.
std::size_t skip_ascii(const unsigned char* data, std::size_t i, std::size_t size) {
    while (i + 16 <= size) {
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        std::memcpy(&low, data + i, 8);
        std::memcpy(&high, data + i + 8, 8);
        // The block holds a non-ASCII byte somewhere; the byte loop below finds exactly where.
        if ((low | high) & kHighBits) break;
        i += 16;
    }
    while (i < size && data[i] < 0x80) ++i;
    return i;
}

}  // namespace

void Utf8Validator::feed(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (valid_ && i < size) {
        if (pending_ > 0) {
            const unsigned char byte = data[i++];
            if (byte < next_min_ || byte > next_max_) {
                valid_ = false;
                return;
            }
            // Only the second byte of a sequence has a narrowed range. E0 A0 80 passes because the
            // range widens again after A0, while E0 80 fails at once, 80 being below A0.
            next_min_ = 0x80;
            next_max_ = 0xBF;
            --pending_;
            continue;
        }
        i = skip_ascii(data, i, size);
        if (i == size) return;
        const unsigned char lead = data[i++];
        // The allowed range of the second byte excludes overlong forms, surrogates and
        // code points above U+10FFFF.
        if (lead >= 0xC2 && lead <= 0xDF) {
            pending_ = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            pending_ = 2;
            if (lead == 0xE0) next_min_ = 0xA0;
            if (lead == 0xED) next_max_ = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            pending_ = 3;
            if (lead == 0xF0) next_min_ = 0x90;
            if (lead == 0xF4) next_max_ = 0x8F;
        } else {
            // Reached by 80 to C1 and F5 to FF, which cannot start a sequence.
            valid_ = false;
        }
    }
}

void Utf8Locator::feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (found_) return;
        const auto byte = static_cast<unsigned char>(c);
        if (pending_ > 0) {
            if (byte < next_min_ || byte > next_max_) {
                found_ = sequence_;
                return;
            }
            next_min_ = 0x80;
            next_max_ = 0xBF;
            --pending_;
            ++here_.offset;
            continue;
        }
        // Copied before here_ moves on, so it keeps the place of the lead byte.
        sequence_ = here_;
        sequence_.byte = byte;
        if (byte >= 0xC2 && byte <= 0xDF) {
            pending_ = 1;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            pending_ = 2;
            if (byte == 0xE0) next_min_ = 0xA0;
            if (byte == 0xED) next_max_ = 0x9F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            pending_ = 3;
            if (byte == 0xF0) next_min_ = 0x90;
            if (byte == 0xF4) next_max_ = 0x8F;
        } else if (byte >= 0x80) {
            found_ = sequence_;
            return;
        }
        ++here_.offset;
        if (byte == '\n') {
            ++here_.line;
            here_.column = 1;
        } else {
            ++here_.column;  // continuation bytes never get here
        }
    }
}

std::optional<Utf8Position> Utf8Locator::first_invalid() const {
    // A recorded error comes first; an open sequence counts only when the input ends inside it.
    if (found_) return found_;
    if (pending_ > 0) return sequence_;
    return std::nullopt;
}

std::optional<Utf8Position> first_invalid_utf8(std::string_view bytes) {
    Utf8Locator locator;
    locator.feed(bytes);
    return locator.first_invalid();
}

bool is_valid_utf8(std::string_view bytes) {
    Utf8Validator validator;
    validator.feed(bytes);
    // Checking at the end also rejects text cut off inside a character.
    return validator.valid_at_end();
}

}  // namespace tavelorn
