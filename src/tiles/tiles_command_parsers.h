#pragma once

#include <expected>
#include <span>
#include <string>

#include "tiles/tiles_command.h"
#include "tiles/tiles_options.h"

namespace tavelorn {

// Each command's parser, as its entry in the command table (tiles_options.cpp) carries it:
// the options the entry lists, checked and turned into the command's options.
std::expected<TilesCommand, std::string> parse_plan(const TilesCommandHelp& command,
                                                    std::span<const std::string> arguments,
                                                    const std::string& default_renderer);
std::expected<TilesCommand, std::string> parse_status(const TilesCommandHelp& command,
                                                      std::span<const std::string> arguments,
                                                      const std::string& default_renderer);
std::expected<TilesCommand, std::string> parse_commands(const TilesCommandHelp& command,
                                                        std::span<const std::string> arguments,
                                                        const std::string& default_renderer);
std::expected<TilesCommand, std::string> parse_stitch(const TilesCommandHelp& command,
                                                      std::span<const std::string> arguments,
                                                      const std::string& default_renderer);
std::expected<TilesCommand, std::string> parse_watch(const TilesCommandHelp& command,
                                                     std::span<const std::string> arguments,
                                                     const std::string& default_renderer);
std::expected<TilesCommand, std::string> parse_check(const TilesCommandHelp& command,
                                                     std::span<const std::string> arguments,
                                                     const std::string& default_renderer);
std::expected<TilesCommand, std::string> parse_render(const TilesCommandHelp& command,
                                                      std::span<const std::string> arguments,
                                                      const std::string& default_renderer);

// "unknown command 'stauts': did you mean 'status'? Commands: ...", or the list alone when
// no command is near.
std::string unknown_command(const std::string& command);

}  // namespace tavelorn
