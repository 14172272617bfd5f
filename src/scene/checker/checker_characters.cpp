// The checker's view of the characters the reader skips: what stands before a token on its
// line that its author may take for a comment, commas, and look-alike characters.

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "scene/checker/scene_checker.h"

namespace tavelorn::scene_checker {

namespace {

struct LookAlike {
    char32_t code;
    std::string_view name;
    bool is_dash;
};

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

void Checker::punct(char c, TextPlace at) {
    const std::size_t offset = at.offset;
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
            block_comment_line_ = at.line;
        }
    } else {
        last_comma_offset_ = offset;
    }
    last_punct_ = c;
    last_punct_offset_ = offset;
}

void Checker::high_byte(unsigned char byte, TextPlace at) {
    if ((byte & 0xC0) == 0x80) {
        if (utf8_pending_ == 0) return;
        utf8_code_ = utf8_code_ << 6 | (byte & 0x3F);
        if (--utf8_pending_ == 0) look_alike(utf8_code_, at.offset + 1);
        return;
    }
    utf8_line_ = at.line;
    utf8_column_ = at.column;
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

void Checker::texts_expire() {
    // The tokens kept for looking back view the text being read; before it goes they take
    // copies of their text.
    for (Token& t : ring_) {
        if (t.text.data() == t.owned.data() || t.text.empty()) continue;
        t.owned.assign(t.text);
        t.text = t.owned;
    }
}

void Checker::sign_dropped(char sign) {
    Token& t = p1();
    t.sign_after = sign;
    for (std::uint32_t rest = value_slots_; rest != 0; rest &= rest - 1) {
        OpenSlot& s = slots_[std::countr_zero(rest)];
        FieldIssue& issue = s.issue[value_key_];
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
