#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavelorn {

// A variable's value, or nullopt when it is not set; tests hand in an environment of their
// own.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment. A variable set to the empty text is set.
std::optional<std::string> process_environment_variable(std::string_view name);

}  // namespace tavelorn
