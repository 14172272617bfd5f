#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "tiles/tiles_command.h"

namespace tavelorn {

// The arguments after the program name. "--help" or "-h" anywhere, or the command
// "help", asks for the usage; "--version" anywhere for the version. Options take their value as
// the next argument; a repeated option replaces the earlier value; "--" ends the options. A
// failure is a usage error, told in one line.
std::expected<TilesCommand, std::string> parse_tiles_command_line(
    std::span<const std::string> arguments, const std::string& default_renderer);

// The --help text: synopsis, options and examples. For a command, only its synopsis and
// its paragraph; the whole text for any other name.
std::string tiles_usage(std::string_view command = {});

}  // namespace tavelorn
