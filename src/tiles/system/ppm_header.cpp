/*
 * Parses the text header of a binary PPM image from a byte view without copying it.
 * parse_ppm_header drives a HeaderReader whose position only moves forward: the magic, then a
 * separator and a number three times, then one closing white-space character, and the first error
 * ends it. The position reached is the header's size, so for "P6\n64 48\n255\n" it is 13 and the
 * pixels start at byte 13.
 */
#include "tiles/system/ppm_header.h"

#include "base/parse_count.h"

namespace tavelorn {

namespace {

// Spelled out instead of calling isspace, whose answer depends on the locale and which is
// undefined for negative char values.
bool is_white_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

class HeaderReader {
  public:
    explicit HeaderReader(std::string_view bytes)
        : bytes_(bytes.substr(0, kMaxPpmHeaderBytes)) {}

    // The view was cut to kMaxPpmHeaderBytes, so running out of a full view means the limit was
    // hit, while a shorter view means that the input itself ended early.
    std::unexpected<std::string> ran_out() const {
        if (bytes_.size() >= kMaxPpmHeaderBytes) {
            return std::unexpected("header is longer than " +
                                   std::to_string(kMaxPpmHeaderBytes) + " bytes");
        }
        return std::unexpected(std::string("header is truncated"));
    }

    bool at_end() const { return pos_ >= bytes_.size(); }
    std::size_t position() const { return pos_; }

    std::expected<void, std::string> expect_magic() {
        if (bytes_.size() < 2) return ran_out();
        if (bytes_.substr(0, 2) != "P6") {
            return std::unexpected(std::string("not a binary PPM image (no P6 at the start)"));
        }
        pos_ = 2;
        return {};
    }

    // At least one white-space character, and any comments among them.
    std::expected<void, std::string> skip_separator(std::string_view before) {
        bool separated = false;
        for (;;) {
            if (at_end()) return ran_out();
            const char c = bytes_[pos_];
            if (is_white_space(c)) {
                separated = true;
                ++pos_;
            } else if (c == '#') {
                // A comment counts as separation by itself, so "P6#note" may be followed by a line
                // end and the width. The line end is left for the next turn of the loop, which
                // takes it as white space.
                separated = true;
                while (!at_end() && bytes_[pos_] != '\n' && bytes_[pos_] != '\r') ++pos_;
            } else {
                break;
            }
        }
        if (!separated) {
            return std::unexpected("malformed header: no white space before the " +
                                   std::string(before));
        }
        return {};
    }

    std::expected<std::uint64_t, std::string> read_number(std::string_view name) {
        const std::size_t start = pos_;
        while (!at_end() && is_digit(bytes_[pos_])) ++pos_;
        if (pos_ == start) {
            return std::unexpected("malformed header: the " + std::string(name) +
                                   " is not a number");
        }
        // Digits that touch the end may go on past it: "25" could be the start of "255", so this
        // is not yet a complete number.
        if (at_end()) return ran_out();
        const auto value = parse_count(bytes_.substr(start, pos_ - start));
        if (!value) {
            return std::unexpected("malformed header: the " + std::string(name) +
                                   " is too large");
        }
        return *value;
    }

    // Exactly one white-space character ends the header; the pixels follow it.
    std::expected<void, std::string> expect_single_white_space() {
        if (at_end()) return ran_out();
        if (!is_white_space(bytes_[pos_])) {
            return std::unexpected(
                std::string("malformed header: no white space after the maxval"));
        }
        // Only one is taken, since the next byte may be a pixel whose value happens to equal a
        // blank or a line feed.
        ++pos_;
        return {};
    }

  private:
    std::string_view bytes_;
    std::size_t pos_ = 0;
};

}  // namespace

std::expected<PpmHeader, std::string> parse_ppm_header(std::string_view bytes) {
    HeaderReader reader(bytes);
    PpmHeader header;
    if (auto magic = reader.expect_magic(); !magic) return std::unexpected(magic.error());
    struct Field {
        std::string_view name;
        std::uint64_t* value;
    };
    const Field fields[] = {
        {"width", &header.width}, {"height", &header.height}, {"maxval", &header.maxval}};
    for (const Field& field : fields) {
        if (auto separator = reader.skip_separator(field.name); !separator) {
            return std::unexpected(separator.error());
        }
        auto value = reader.read_number(field.name);
        if (!value) return std::unexpected(value.error());
        *field.value = *value;
    }
    if (auto end = reader.expect_single_white_space(); !end) {
        return std::unexpected(end.error());
    }
    header.size = reader.position();
    return header;
}

}  // namespace tavelorn
