#include "tiles/system/process_environment.h"

#include <cstdlib>

namespace tavelorn {

std::optional<std::string> process_environment_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace tavelorn
