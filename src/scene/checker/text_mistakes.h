#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>

#include "scene/checker/warning_list.h"

namespace tavelorn {

// Mistakes that show in the raw text, whatever the blocks around them: git conflict
// markers at the start of a line (the reader takes them as free text and uses both sides)
// and a `%` after a number (the reader drops it and reads the number as it stands). Fed
// the text in pieces split anywhere; looks only at line starts and at `%` signs, and keeps
// a few bytes of the current line.
class TextMistakes {
  public:
    void feed(std::string_view piece);
    // Adds what was found to into.
    void finish(WarningList& into);

  private:
    void line_part(std::string_view part);
    void percent(std::string_view before, std::size_t column);
    void end_line();
    std::string percent_group(const std::string& number);

    WarningList found_;
    std::size_t line_ = 1;
    std::size_t column_ = 0;  // characters of the current line before the current part
    std::string head_;        // the current line's first bytes, for a conflict marker
    std::string tail_;        // its last bytes, for the number before a `%`
    std::set<std::string> percent_values_;
};

}  // namespace tavelorn
