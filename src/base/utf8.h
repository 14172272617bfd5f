#pragma once

#include <string_view>

namespace tavelorn {

// Checks a byte stream for strict UTF-8 piece by piece, in any split: a sequence may
// start in one piece and end in the next. Rejects overlong forms, surrogates
// (U+D800..U+DFFF), code points above U+10FFFF, stray continuation bytes and sequences
// still open at the end.
class Utf8Validator {
  public:
    void feed(std::string_view bytes);
    // Whether every byte so far belongs to a valid sequence (the last may still be open).
    bool valid_so_far() const { return valid_; }
    // Whether the whole stream, now ended, is valid.
    bool valid_at_end() const { return valid_ && pending_ == 0; }

  private:
    bool valid_ = true;
    // Continuation bytes the open sequence still needs, and the range its next one must
    // fall in (narrower than 0x80..0xBF right after some lead bytes).
    int pending_ = 0;
    unsigned char next_min_ = 0x80;
    unsigned char next_max_ = 0xBF;
};

// Strict UTF-8 over the whole text.
bool is_valid_utf8(std::string_view bytes);

}  // namespace tavelorn
