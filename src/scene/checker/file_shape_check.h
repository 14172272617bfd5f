#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "scene/checker/warning_list.h"

namespace tavelorn {

// A file in another format (JSON, INI, XML), told by its first character after blanks and
// a byte-order mark. Fed the text in pieces split anywhere; looks no further than the
// first character, or the `[name]` of an INI section.
class FileShapeCheck {
  public:
    void feed(std::string_view piece, WarningList& into);
    void finish(WarningList& into);

    // Nothing but blanks and a byte-order mark so far.
    bool blank() const { return !decided_; }
    // The file reads as INI, whose own warning covers its `key = value` lines.
    bool ini() const { return ini_; }

  private:
    void json(WarningList& into);
    // The text after a first `[`: a word and `]` make an INI section.
    void section(std::string_view rest, WarningList& into);

    bool decided_ = false;
    bool section_ = false;  // a first `[` waits for what follows
    bool ini_ = false;
    std::string section_name_;
    std::size_t offset_ = 0;
    std::size_t bom_ = 0;
    std::size_t line_ = 1;
    std::size_t column_ = 1;
};

}  // namespace tavelorn
