/*
 * Turns JSON text into a JsonValue tree with a recursive-descent parser. parse_json sets a parser
 * on the text; it checks the encoding once, then descends through parse_value, which the object
 * and array branches call again one level deeper. The parse functions share one cursor, pos_,
 * which moves over what has been accepted and steps back only to point an error at the offending
 * byte. Errors come back as the unexpected side of the result, so the first one ends the parse.
 * Numbers stay text in the tree until as_count or as_number converts them.
 */
#include "tiles/json_value.h"

#include <charconv>

#include "base/parse_count.h"
#include "base/utf8.h"

namespace tavelorn {

namespace {

// Deeper nesting than this is never one of our files; the limit keeps garbage input
// from exhausting the stack.
constexpr int kMaxDepth = 32;

// Holds a view of the text, which must outlive the parser. pos_ is not reset, so one parser serves
// one parse_document call.
class JsonParser {
  public:
    explicit JsonParser(std::string_view text) : text_(text) {}

    std::expected<JsonValue, std::string> parse_document() {
        // Checked for the whole text up front, so parse_string can copy bytes from 0x80 up without
        // looking at them again.
        if (!is_valid_utf8(text_)) return std::unexpected(std::string("text is not UTF-8"));
        auto value = parse_value(0);
        if (!value) return value;
        skip_white_space();
        // White space is skipped first, so the offset names the stray character: "{} x" fails at
        // byte 3.
        if (pos_ != text_.size()) return failure("unexpected text after the value");
        return value;
    }

  private:
    std::unexpected<std::string> failure(std::string_view what) const {
        return std::unexpected(std::string(what) + " at byte " + std::to_string(pos_));
    }

    bool at_end() const { return pos_ >= text_.size(); }
    // Does no bounds check, so at_end() must have been ruled out first.
    char peek() const { return text_[pos_]; }

    void skip_white_space() {
        while (!at_end() &&
               (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++pos_;
        }
    }

    // White space stays skipped even when the answer is false, so a failure reported right after
    // it points at the character found instead.
    bool consume(char expected) {
        skip_white_space();
        if (at_end() || peek() != expected) return false;
        ++pos_;
        return true;
    }

    std::expected<JsonValue, std::string> parse_value(int depth) {
        // The outermost value has depth 0, so 33 nested arrays are accepted if the innermost is
        // empty. Anything inside that one, even a plain number, would be at depth 33 and fails.
        if (depth > kMaxDepth) return failure("nesting too deep");
        skip_white_space();
        if (at_end()) return failure("unexpected end of text");
        const char c = peek();
        if (c == '{') return parse_object(depth);
        if (c == '[') return parse_array(depth);
        if (c == '"') {
            auto text = parse_string();
            if (!text) return std::unexpected(std::move(text.error()));
            JsonValue value;
            value.kind = JsonValue::Kind::kString;
            value.text = std::move(*text);
            return value;
        }
        if (c >= '0' && c <= '9') return parse_number();
        return failure("expected an object, array, string or non-negative number");
    }

    std::expected<JsonValue, std::string> parse_object(int depth) {
        ++pos_;  // '{'
        JsonValue object;
        object.kind = JsonValue::Kind::kObject;
        // The loop below demands a member on each round, so the empty object is settled here. For
        // the same reason a trailing comma, as in {"a":1,}, fails with "expected a member name".
        if (consume('}')) return object;
        do {
            skip_white_space();
            if (at_end() || peek() != '"') return failure("expected a member name");
            auto key = parse_string();
            if (!key) return std::unexpected(std::move(key.error()));
            // Tested before the value is parsed, so the offset is the one just after the repeated
            // name. This is what keeps the keys of a parsed object unique.
            if (object.find(*key) != nullptr) {
                return failure("duplicate member \"" + *key + "\"");
            }
            if (!consume(':')) return failure("expected ':'");
            auto value = parse_value(depth + 1);
            if (!value) return value;
            object.members.push_back(JsonMember{std::move(*key), std::move(*value)});
        } while (consume(','));
        if (!consume('}')) return failure("expected ',' or '}'");
        return object;
    }

    std::expected<JsonValue, std::string> parse_array(int depth) {
        ++pos_;  // '['
        JsonValue array;
        array.kind = JsonValue::Kind::kArray;
        if (consume(']')) return array;
        do {
            auto item = parse_value(depth + 1);
            if (!item) return item;
            array.items.push_back(std::move(*item));
        } while (consume(','));
        if (!consume(']')) return failure("expected ',' or ']'");
        return array;
    }

    // Starts on the opening quote and returns the content with escapes resolved. Going byte by
    // byte is sound in UTF-8, since the bytes of a multi-byte character are all 0x80 or above and
    // can't be mistaken for a quote or backslash.
    std::expected<std::string, std::string> parse_string() {
        ++pos_;  // opening quote
        std::string content;
        for (;;) {
            if (at_end()) return failure("unterminated string");
            const char c = text_[pos_++];
            if (c == '"') return content;
            // Without the cast, a platform with signed char would see bytes from 0x80 up as
            // negative and reject them as control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                --pos_;
                return failure("control character in string");
            }
            if (c != '\\') {
                content += c;
                continue;
            }
            if (at_end()) return failure("unterminated string");
            const char escape = text_[pos_++];
            switch (escape) {
                case '"':
                    content += '"';
                    break;
                case '\\':
                    content += '\\';
                    break;
                case '/':
                    content += '/';
                    break;
                case 'b':
                    content += '\b';
                    break;
                case 'f':
                    content += '\f';
                    break;
                case 'n':
                    content += '\n';
                    break;
                case 'r':
                    content += '\r';
                    break;
                case 't':
                    content += '\t';
                    break;
                case 'u': {
                    auto appended = append_unicode_escape(content);
                    if (!appended) return std::unexpected(std::move(appended.error()));
                    break;
                }
                default:
                    --pos_;
                    return failure("invalid escape");
            }
        }
    }

    // Takes upper and lower case digits, four bits each, so "00e9" gives 0xE9. pos_ moves only
    // when all four are valid.
    std::optional<char32_t> parse_hex4() {
        if (text_.size() - pos_ < 4) return std::nullopt;
        char32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_ + i];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<char32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<char32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<char32_t>(c - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        pos_ += 4;
        return value;
    }

    // After "\u": one code unit, or a surrogate pair written as two escapes.
    std::expected<void, std::string> append_unicode_escape(std::string& content) {
        const auto unit = parse_hex4();
        if (!unit) return failure("invalid \\u escape");
        char32_t code_point = *unit;
        // A low surrogate is valid only as the second half of a pair, which is read further down,
        // so meeting one first is an error.
        if (code_point >= 0xDC00 && code_point <= 0xDFFF) return failure("lone low surrogate");
        if (code_point >= 0xD800 && code_point <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") return failure("lone high surrogate");
            pos_ += 2;
            const auto low = parse_hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) {
                return failure("invalid surrogate pair");
            }
            // Each half carries ten bits. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            code_point = 0x10000 + ((code_point - 0xD800) << 10) + (*low - 0xDC00);
        }
        append_utf8(content, code_point);
        return {};
    }

    // Picks one to four bytes by the size of the code point: 0xE9 becomes C3 A9. The caller has
    // already turned away lone surrogates, and the largest pair gives 0x10FFFF, which fits the
    // four-byte form.
    static void append_utf8(std::string& out, char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // 0 | [1-9][0-9]*, then optionally '.' and one or more digits.
    std::expected<JsonValue, std::string> parse_number() {
        const std::size_t start = pos_;
        // parse_value has seen a digit here, so peek() is in range. After a leading zero no
        // further digit may follow: "0.5" passes, "05" does not.
        if (peek() == '0') {
            ++pos_;
            if (!at_end() && is_digit(peek())) return failure("leading zero in number");
        } else {
            while (!at_end() && is_digit(peek())) ++pos_;
        }
        if (!at_end() && peek() == '.') {
            ++pos_;
            if (at_end() || !is_digit(peek())) return failure("expected a digit after '.'");
            while (!at_end() && is_digit(peek())) ++pos_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            return failure("numbers with exponent are not supported");
        }
        JsonValue value;
        value.kind = JsonValue::Kind::kNumber;
        // Kept as written rather than converted, so a large count is not rounded through a double:
        // 9007199254740993 keeps its last digit.
        value.text = std::string(text_.substr(start, pos_ - start));
        return value;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

const JsonValue* JsonValue::find(std::string_view key) const {
    for (const JsonMember& member : members) {
        if (member.key == key) return &member.value;
    }
    return nullptr;
}

std::optional<std::uint64_t> JsonValue::as_count() const {
    if (kind != Kind::kNumber) return std::nullopt;
    return parse_count(text);  // digits only unless there is a fraction, which it rejects
}

std::optional<double> JsonValue::as_number() const {
    if (kind != Kind::kNumber) return std::nullopt;
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requires the whole text to be used up, and a value out of the range of double gives nullopt
    // instead of infinity or zero.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::expected<JsonValue, std::string> parse_json(std::string_view text) {
    return JsonParser(text).parse_document();
}

}  // namespace tavelorn
