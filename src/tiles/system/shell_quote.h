#pragma once

#include <string>
#include <string_view>

namespace tavelorn {

// One word that a POSIX shell reads back as exactly text: unchanged when it holds only
// letters, digits and _@%+,.:/- (no shell gives those a meaning), otherwise in single
// quotes with each ' written as '\''. The empty text becomes ''.
std::string shell_quote(std::string_view text);

}  // namespace tavelorn
