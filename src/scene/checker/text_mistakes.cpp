#include "scene/checker/text_mistakes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scene/format/check_wording.h"
#include "scene/format/scene_format.h"

namespace tavelorn {
namespace {

// A conflict marker is seven of its character at the start of a line, then a space or
// the end of the line.
constexpr std::size_t kMarkerLength = 7;
// Bytes kept from the line for the number before a `%`; longer numbers are quoted by
// their end.
constexpr std::size_t kKeptBytes = 32;

bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
}

std::size_t characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

constexpr std::string_view kMarkerMessage =
    "this line is a git conflict marker: the reader skips `<<<<<<<`, `=======` and "
    "`>>>>>>>` as free text and reads the blocks of both sides, so both versions' objects "
    "and lights are in the scene; resolve the conflict and delete the marker lines";

}  // namespace

void TextMistakes::feed(std::string_view piece) {
    while (!piece.empty()) {
        const void* newline = std::memchr(piece.data(), '\n', piece.size());
        const std::size_t end =
            newline == nullptr
                ? piece.size()
                : static_cast<std::size_t>(static_cast<const char*>(newline) - piece.data());
        line_part(piece.substr(0, end));
        if (newline == nullptr) return;
        end_line();
        piece.remove_prefix(end + 1);
    }
}

void TextMistakes::line_part(std::string_view part) {
    if (head_.size() <= kMarkerLength) {
        head_.append(part.substr(0, kMarkerLength + 1 - head_.size()));
    }
    std::size_t counted = 0;  // bytes of part whose characters column_ holds
    for (std::size_t at = part.find('%'); at != std::string_view::npos;
         at = part.find('%', at + 1)) {
        column_ += characters(part.substr(counted, at - counted));
        counted = at;
        const std::size_t from = at > kKeptBytes ? at - kKeptBytes : 0;
        std::string before = from == 0 ? tail_ : std::string();
        before.append(part.substr(from, at - from));
        percent(before, column_);
    }
    column_ += characters(part.substr(counted));
    if (part.size() >= kKeptBytes) {
        tail_.assign(part.substr(part.size() - kKeptBytes));
    } else {
        tail_.append(part);
        if (tail_.size() > kKeptBytes) tail_.erase(0, tail_.size() - kKeptBytes);
    }
}

// before ends just before a `%` whose line column is column_end + 1; it holds the line's
// last bytes, enough for `key = ` and a number quoted in short.
void TextMistakes::percent(std::string_view before, std::size_t column_end) {
    std::size_t end = before.size();
    while (end > 0 && (before[end - 1] == ' ' || before[end - 1] == '\t')) --end;
    std::size_t start = end;
    while (start > 0 && is_number_char(before[start - 1])) --start;
    const std::string_view number = before.substr(start, end - start);
    if (number.find_first_of("0123456789") == std::string_view::npos) return;
    // Only a value, `key = 90%`: in free text the reader reads no number at all.
    std::size_t key_end = start;
    while (key_end > 0 && (before[key_end - 1] == ' ' || before[key_end - 1] == '\t'))
        --key_end;
    if (key_end == 0 || before[key_end - 1] != '=') return;
    const std::string text(number);
    const double value = std::strtod(text.c_str(), nullptr);
    std::string fix;
    if (value >= 0.0 && value <= 100.0) {
        fix = cat("; as a share of full colour on the ", scene_format::kColorRange.text,
                  " scale write `", show_number(std::round(value * 255.0 / 100.0)), "`");
    }
    found_.add(line_, column_end + 1 - (before.size() - start),
               cat("the `%` after `", text, "` is dropped: the reader reads ", text,
                   " as it stands", fix),
               percent_group(text));
}

// One group per value written, so each keeps its own fix; past a few values, one more
// group holds the rest.
std::string TextMistakes::percent_group(const std::string& number) {
    constexpr std::size_t kGroupedValues = 16;
    if (percent_values_.contains(number)) return "percent " + number;
    if (percent_values_.size() < kGroupedValues) {
        percent_values_.insert(number);
        return "percent " + number;
    }
    return "percent";
}

void TextMistakes::end_line() {
    const std::string_view head = head_;
    const char marker = head.empty() ? 0 : head[0];
    if ((marker == '<' || marker == '=' || marker == '>') && head.size() >= kMarkerLength &&
        head.find_first_not_of(marker) >= kMarkerLength &&
        (head.size() == kMarkerLength || head[kMarkerLength] == ' ' ||
         head[kMarkerLength] == '\t' || head[kMarkerLength] == '\r')) {
        found_.add(line_, 1, std::string(kMarkerMessage), "conflict marker");
    }
    ++line_;
    column_ = 0;
    head_.clear();
    tail_.clear();
}

void TextMistakes::finish(WarningList& into) {
    end_line();
    into.merge(found_);
}

}  // namespace tavelorn
