// The checker's reading of the text: pieces into tokens with their lines and columns, what
// stands before a token on its line, look-alike characters, and files in another format.

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "scene/quick_number.h"
#include "scene/scene_checker.h"
#include "scene/sphere_room.h"

namespace tavelorn::scene_checker {

namespace {

using scene_format::CharClass;
using scene_format::class_of;
using scene_format::is_word_or_sign;

// Turns text that arrives in pieces into tokens that carry their place in the whole text. feed
// scans a piece as it comes, but keeps the run of word characters and signs at its end in carried_
// until a later piece or the end of the text shows where the word stops. scan sorts characters by
// class: words and marks go to take, comment characters to punct, bytes of multi-byte characters
// to high. Meanwhile the first non-blank character decides whether the file looks like JSON, INI
// or XML. Offsets count from the start of the text, so offset_ moves on only after a piece is
// handled.
TokKind mark_kind(char c) {
    switch (c) {
        case '=':
            return TokKind::kEquals;
        case ':':
            return TokKind::kColon;
        case '{':
            return TokKind::kOpen;
        case '}':
            return TokKind::kClose;
        // The semicolon has no case of its own: scan calls this only for characters of class
        // kMark, so a new mark would come out as a semicolon until it gets a case.
        default:
            return TokKind::kSemicolon;
    }
}

struct LookAlike {
    char32_t code;
    std::string_view name;
    // Chooses between two ways of telling: a dash waits to see what follows it, while the others
    // are warned about at once.
    bool is_dash;
};

// Apart from the full-width equals sign, a row that is no dash gets the "plain space" explanation
// in look_alike, so a new row with another effect needs its own text there.
constexpr LookAlike kLookAlikes[] = {
    {0x2212, "a Unicode minus sign", true},
    {0x2013, "an en dash", true},
    {0x2014, "an em dash", true},
    {0x2010, "a Unicode hyphen", true},
    {0x2011, "a non-breaking hyphen", true},
    {0xFF0D, "a full-width hyphen", true},
    {0x00A0, "a non-breaking space", false},
    {0x202F, "a narrow non-breaking space", false},
    {0x2007, "a figure space", false},
    {0x2018, "a typographic quote", false},
    {0x2019, "a typographic quote", false},
    {0x201C, "a typographic quote", false},
    {0x201D, "a typographic quote", false},
    {0xFF1D, "a full-width equals sign", false},
};

}  // namespace

// Pads to at least four upper-case digits: 0xA0 gives "a0", then "A0", then "00A0", and the result
// is "U+00A0". Eight digits hold any 32-bit value, so to_chars cannot run out of room.
std::string code_point_name(char32_t code) {
    std::array<char, 8> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(),
                                   static_cast<std::uint32_t>(code), 16)
                         .ptr;
    std::string hex(digits.data(), end);
    for (char& c : hex) c = static_cast<char>(c >= 'a' ? c - 'a' + 'A' : c);
    while (hex.size() < 4) hex.insert(hex.begin(), '0');
    return "U+" + hex;
}

void Checker::feed(std::string_view piece) {
    text_mistakes_.feed(piece);
    // Must run before decide_shape, which passes the rest of this piece to section_shape itself
    // when it meets `[`; in the other order those characters would enter the name twice.
    if (shape_section_) section_shape(piece);
    if (!shape_decided_) decide_shape(piece);
    std::size_t begin = 0;
    if (!carried_.empty()) {
        // The word characters and signs that ended the last piece go on here.
        while (begin < piece.size() && is_word_or_sign(piece[begin])) ++begin;
        carried_.append(piece.data(), begin);
        // The whole piece continued the word, so its end is still unknown and nothing can be
        // scanned yet.
        if (begin == piece.size()) {
            offset_ += piece.size();
            return;
        }
        scan_carried();
    }
    std::size_t end = piece.size();
    while (end > begin && is_word_or_sign(piece[end - 1])) --end;
    // The text handed over is empty or ends with a character that is neither word nor sign, which
    // is what scan<true> relies on. Pieces `radius = 1` and `2 }` carry `1` from offset 9, scan
    // `12` there, then scan ` }` from offset 11.
    scan<true>(piece.substr(begin, end - begin), offset_ + begin);
    carried_.assign(piece.data() + end, piece.size() - end);
    carried_offset_ = offset_ + end;
    offset_ += piece.size();
    // The caller's piece need not outlive this call, so tokens that still view it get their own
    // copy first.
    rehome();
    plan_sphere_capacity();
}

void Checker::scan_carried() {
    scan<false>(carried_, carried_offset_);
    // Tokens may view carried_, so they must be copied before it is cleared.
    rehome();
    carried_.clear();
}

void Checker::plan_sphere_capacity() {
    const std::size_t room = reserve_promised_spheres(spheres_, offset_, expected_bytes_);
    // sphere_places_ runs parallel to spheres_, so it gets the same room.
    if (room > 0) sphere_places_.reserve(room);
}

void Checker::json_shape() {
    warnings_.add(shape_line_, shape_column_,
                  "the file looks like JSON, which the reader does not understand: a "
                  "scene is made of blocks such as `sphere = { radius = 2 }`, and "
                  "`\"key\": value` pairs are not read");
}

// Collects the name after `[` across pieces: `[render]` is INI, while `[1, 2]` stops at the comma
// and counts as JSON. An empty `[]` is JSON too, and so is a name that goes past 64 characters
// without a `]`.
void Checker::section_shape(std::string_view rest) {
    constexpr std::size_t kLongestSection = 64;
    for (const char c : rest) {
        if (c == ']' && !shape_section_name_.empty()) {
            shape_section_ = false;
            ini_ = true;
            warnings_.add(shape_line_, shape_column_,
                          cat("the file looks like INI (`[", shape_section_name_,
                              "]` sections of `key = value` lines), which the reader does "
                              "not understand: write blocks such as `",
                              shape_section_name_, " = { width = 640 }`"));
            return;
        }
        // The cast is needed because std::isalnum is undefined for negative values other than EOF,
        // which a plain char can hold.
        const bool word = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' ||
                          c == '-' || c == ' ';
        if (!word || shape_section_name_.size() >= kLongestSection) {
            shape_section_ = false;
            json_shape();
            return;
        }
        shape_section_name_.push_back(c);
    }
}

void Checker::decide_shape(std::string_view piece) {
    for (const char c : piece) {
        const auto byte = static_cast<unsigned char>(c);
        // shape_bom_ counts the bytes of the UTF-8 byte order mark matched so far, so the mark is
        // recognised even when split between pieces. The test for an offset below 3 comes first
        // and also guards the array index.
        const bool bom = shape_offset_ < 3 && shape_offset_ == shape_bom_ &&
                         byte == std::array<unsigned char, 3>{0xEF, 0xBB, 0xBF}[shape_offset_];
        ++shape_offset_;
        if (bom) {
            ++shape_bom_;
            // The three bytes are one character, so the column moves once.
            if (shape_bom_ == 3) ++shape_column_;
            continue;
        }
        if (c == '\n') {
            ++shape_line_;
            shape_column_ = 1;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            ++shape_column_;
            continue;
        }
        shape_decided_ = true;
        if (c == '[') {
            // `[name]` opens an INI section; anything else after `[` is JSON.
            shape_section_ = true;
            shape_section_name_.clear();
            // shape_offset_ is already past the `[`, and offset_ is still the start of the piece:
            // with the piece at 100 and `[` at index 4, this is 105 - 100 = 5, the first character
            // of the name.
            section_shape(piece.substr(shape_offset_ - offset_));
        } else if (c == '{') {
            json_shape();
        } else if (c == '<') {
            warnings_.add(shape_line_, shape_column_,
                          "the file looks like XML, which the reader does not understand: "
                          "a scene is made of blocks such as `sphere = { radius = 2 }`, "
                          "and `<tag>` elements are not read");
        }
        return;
    }
}

// With kEndsWithBreak the inner loops drop their bounds test, because the last character stops
// them; text that may end within a word needs scan<false>.
template <bool kEndsWithBreak>
void Checker::scan(std::string_view text, std::size_t base) {
    const char* const begin = text.data();
    const char* p = begin;
    const char* const end = p + text.size();
    const auto in_text = [end](const char* q) { return kEndsWithBreak || q < end; };
    const auto at = [&](const char* q) { return base + static_cast<std::size_t>(q - begin); };
    while (p < end) {
        switch (class_of(*p)) {
            case CharClass::kSpace:
                ++p;
                break;
            case CharClass::kNewline:
                ++line_;
                line_start_ = at(p) + 1;
                // Counts of continuation bytes and the line-comment flags start afresh here, but
                // in_block_comment_ stays, since a block comment runs over line ends.
                continuations_ = 0;
                line_hash_ = false;
                line_slashes_ = false;
                ++p;
                break;
            case CharClass::kPunct:
                punct(*p, at(p));
                ++p;
                break;
            case CharClass::kHigh:
                high(static_cast<unsigned char>(*p), at(p));
                ++p;
                break;
            case CharClass::kMark:
                take(mark_kind(*p), std::string_view(p, 1), at(p));
                ++p;
                break;
            case CharClass::kWordChar:
            case CharClass::kSign: {
                const char* const start = p++;
                while (in_text(p) && class_of(*p) == CharClass::kWordChar) ++p;
                take(TokKind::kWord,
                     std::string_view(start, static_cast<std::size_t>(p - start)), at(start));
                // A sign can open a word but not continue one. Where `-` is a sign, `1-2` gives
                // the words `1` and `2`, and the minus is only noted. take comes first, so that
                // the word before the sign is there for sign_dropped to mark.
                if (in_text(p) && class_of(*p) == CharClass::kSign) {
                    sign_dropped(*p);
                    ++p;
                }
                break;
            }
        }
    }
}

void Checker::punct(char c, std::size_t offset) {
    // Offsets run through the whole text, so `/` and `*` form a pair even when a piece ends
    // between them. Nothing precedes offset 0.
    const bool follows = last_punct_offset_ + 1 == offset && offset > 0;
    if (c == '#') {
        line_hash_ = true;
    } else if (c == '/') {
        if (follows && last_punct_ == '/') line_slashes_ = true;
        if (follows && last_punct_ == '*' && in_block_comment_ &&
            offset >= block_comment_offset_ + 3) {
            in_block_comment_ = false;
        }
    } else if (c == '*') {
        if (follows && last_punct_ == '/' && !in_block_comment_) {
            in_block_comment_ = true;
            block_comment_offset_ = offset - 1;
            block_comment_line_ = line_;
        }
    } else {
        last_comma_offset_ = offset;
    }
    last_punct_ = c;
    last_punct_offset_ = offset;
}

// Builds a code point from its UTF-8 bytes, six bits per continuation byte. For E2 88 92 the code
// goes 0x2, 0x88, 0x2212, the minus sign, and look_alike is then called with the offset just past
// the last byte.
void Checker::high(unsigned char byte, std::size_t offset) {
    if ((byte & 0xC0) == 0x80) {
        ++continuations_;
        if (utf8_pending_ == 0) return;
        utf8_code_ = utf8_code_ << 6 | (byte & 0x3F);
        if (--utf8_pending_ == 0) look_alike(utf8_code_, offset + 1);
        return;
    }
    // The place is taken at the lead byte, so a warning points to the start of the character.
    utf8_line_ = line_;
    utf8_column_ = column_at(offset);
    if (byte >= 0xF0) {
        utf8_pending_ = 3;
        utf8_code_ = byte & 0x07;
    } else if (byte >= 0xE0) {
        utf8_pending_ = 2;
        utf8_code_ = byte & 0x0F;
    } else {
        utf8_pending_ = 1;
        utf8_code_ = byte & 0x1F;
    }
}

void Checker::look_alike(char32_t code, std::size_t end) {
    const LookAlike* found = nullptr;
    for (const LookAlike& l : kLookAlikes) {
        if (l.code == code) found = &l;
    }
    if (found == nullptr || commented_here() != Commented::kNo) return;
    if (found->is_dash) {
        // Only a dash right before a number changes what is read.
        dash_pending_ = true;
        // One past the last byte of the dash, so a number that starts at this offset touches it.
        dash_end_ = end;
        dash_line_ = utf8_line_;
        dash_column_ = utf8_column_;
        dash_code_ = code;
        return;
    }
    std::string effect = code == 0xFF1D
                             ? "it is not `=`, so the field around it is not read; type `=`"
                             : "the reader takes it for a plain space, but a look-alike "
                               "often comes from pasted text; type the plain character";
    warnings_.add(utf8_line_, utf8_column_,
                  cat(found->name, " (", code_point_name(code), ") stands here: ", effect),
                  cat("look-alike ", code_point_name(code)));
}

void Checker::rehome() {
    for (Token& t : ring_) {
        // Text that is already in owned is skipped, so a token is not copied again for later
        // pieces.
        if (t.text.data() == t.owned.data() || t.text.empty()) continue;
        t.owned.assign(t.text);
        t.text = t.owned;
    }
}

void Checker::sign_dropped(char sign) {
    Token& t = p1();
    t.sign_after = sign;
    // Visits the set bits from the lowest up, as rest - 1 clears one each time: 0b101 visits slots
    // 0 and 2, and zero visits none.
    for (std::uint32_t rest = value_slots_; rest != 0; rest &= rest - 1) {
        OpenSlot& s = slots_[std::countr_zero(rest)];
        FieldIssue& issue = s.issue[value_key_];
        // An issue already noted for this key keeps its text and place; only the sign is replaced.
        // The text is copied because the token may view a piece that will go away.
        if (!(s.issues & bit(value_key_))) {
            s.issues |= bit(value_key_);
            issue = {std::string(t.text), {}, 0, t.line, t.column};
        }
        issue.sign = sign;
    }
    awaiting_slots_ = value_slots_;
    awaiting_key_ = value_key_;
}

}  // namespace tavelorn::scene_checker
