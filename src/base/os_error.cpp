#include "base/os_error.h"

#include <cstring>
#include <string_view>

namespace tavelorn {

std::string os_error_text(int code) {
    char buffer[256] = {};
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    std::string_view message(text);
    while (!message.empty() && (message.back() == ' ' || message.back() == '\t' ||
                                message.back() == '\n' || message.back() == '\r')) {
        message.remove_suffix(1);
    }
    std::string result(message);
    result += " (os error ";
    result += std::to_string(code);
    result += ')';
    return result;
}

}  // namespace tavelorn
