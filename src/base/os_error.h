#pragma once

#include <string>

namespace tavelorn {

// The one place that turns an operating-system error code into text:
// "<system message> (os error <code>)", with no path and no context.
std::string os_error_text(int code);

}  // namespace tavelorn
