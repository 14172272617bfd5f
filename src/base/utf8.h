#pragma once

#include <cstddef>
#include <optional>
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

// Where the first sequence that is not strict UTF-8 starts. Lines and columns count from 1,
// columns in characters; the offset counts bytes from 0.
struct Utf8Position {
    std::size_t line = 1;
    std::size_t column = 1;
    std::size_t offset = 0;
    unsigned char byte = 0;  // the first byte of that sequence
};

// Follows a byte stream fed in pieces, one byte at a time, to name the place of its first
// invalid sequence; slower than Utf8Validator, for reporting once a stream failed.
class Utf8Locator {
  public:
    void feed(std::string_view bytes);
    // The first invalid sequence, counting one still open at the end.
    std::optional<Utf8Position> first_invalid() const;

  private:
    std::optional<Utf8Position> found_;
    Utf8Position here_;      // the next byte
    Utf8Position sequence_;  // the first byte of the open sequence
    int pending_ = 0;
    unsigned char next_min_ = 0x80;
    unsigned char next_max_ = 0xBF;
};

std::optional<Utf8Position> first_invalid_utf8(std::string_view bytes);

// Strict UTF-8 over the whole text.
bool is_valid_utf8(std::string_view bytes);

}  // namespace tavelorn
