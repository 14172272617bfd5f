// The generated manual pages against the programs: every command and option a program
// accepts is described in its page, and every one the page describes is accepted.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "tiles/tiles_command_line.h"
#include "tiles/tiles_options.h"

namespace tavelorn {
namespace {

std::vector<std::string> page_lines(const std::string& page) {
    std::ifstream file(std::string(TAVELORN_MAN_DIR) + "/" + page);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

// A line as the reader sees it: no font changes, no escaped hyphens or backslashes.
std::string plain(std::string line) {
    for (const std::string code : {"\\fB", "\\fI", "\\fR", "\\&"}) {
        for (std::size_t at = line.find(code); at != std::string::npos; at = line.find(code)) {
            line.erase(at, code.size());
        }
    }
    std::string text;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() &&
            (line[i + 1] == '-' || line[i + 1] == 'e')) {
            text += line[i + 1] == '-' ? '-' : '\\';
            ++i;
        } else {
            text += line[i];
        }
    }
    return text;
}

// The option names of a tagged paragraph's tag, such as "-o, --output FILE".
std::set<std::string> names_in_tag(const std::string& tag) {
    std::set<std::string> names;
    std::istringstream words(plain(tag));
    for (std::string word; words >> word;) {
        if (word.ends_with(',')) word.pop_back();
        if (word.starts_with('-')) names.insert(word);
    }
    return names;
}

// The lines of section `name`, without its heading.
std::vector<std::string> section(const std::vector<std::string>& lines,
                                 const std::string& name) {
    std::vector<std::string> body;
    bool inside = false;
    for (const std::string& line : lines) {
        if (line.starts_with(".SH ")) {
            inside = line == ".SH " + name;
        } else if (inside) {
            body.push_back(line);
        }
    }
    return body;
}

// Each command of the COMMANDS section with the options tagged under it.
std::map<std::string, std::set<std::string>> page_commands(
    const std::vector<std::string>& lines) {
    std::map<std::string, std::set<std::string>> commands;
    std::string command;
    int depth = 0;
    const std::vector<std::string> body = section(lines, "COMMANDS");
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == ".RS") ++depth;
        if (body[i] == ".RE") --depth;
        if (body[i] != ".TP" || i + 1 == body.size()) continue;
        const std::string& tag = body[i + 1];
        if (depth == 0 && tag.starts_with(".B ")) {
            command = plain(tag.substr(3));
            commands[command];
        } else if (depth == 1) {
            const std::set<std::string> names = names_in_tag(tag);
            commands[command].insert(names.begin(), names.end());
        }
    }
    return commands;
}

std::set<std::string> table_options(std::span<const TilesOption> options) {
    std::set<std::string> names;
    for (const TilesOption& option : options) {
        names.emplace(option.name);
        if (!option.alias.empty()) names.emplace(option.alias);
    }
    return names;
}

TEST(TilesManualPage, DescribesEveryCommandAndOptionTheToolTakes) {
    const auto lines = page_lines("tavelorn-tiles.1");
    ASSERT_FALSE(lines.empty());
    const auto commands = page_commands(lines);
    std::set<std::string> tool_commands;
    for (const TilesCommandHelp& command : tiles_commands()) {
        tool_commands.emplace(command.name);
        const auto described = commands.find(std::string(command.name));
        ASSERT_NE(described, commands.end()) << command.name << " is not in the page";
        EXPECT_EQ(described->second, table_options(command.options)) << command.name;
    }
    for (const auto& [name, options] : commands) {
        EXPECT_TRUE(tool_commands.contains(name)) << name << " is not a command";
        // The parser takes the command, and each option the page names for it.
        const auto help =
            parse_tiles_command_line(std::vector<std::string>{name, "--help"}, "r");
        ASSERT_TRUE(help) << name << ": " << help.error();
        EXPECT_EQ(*help, TilesCommand(HelpRequest{name}));
        for (const std::string& option : options) {
            const auto parsed = parse_tiles_command_line(
                std::vector<std::string>{name, "file", option, "1"}, "r");
            if (!parsed) {
                EXPECT_EQ(parsed.error().find("unknown option"), std::string::npos)
                    << name << " " << option << ": " << parsed.error();
            }
        }
    }
}

// The probe the test above relies on does tell an unknown option.
TEST(TilesManualPage, AnOptionNoCommandTakesIsUnknown) {
    const auto parsed = parse_tiles_command_line(
        std::vector<std::string>{"status", "file", "--colour", "1"}, "r");
    ASSERT_FALSE(parsed);
    EXPECT_NE(parsed.error().find("unknown option"), std::string::npos) << parsed.error();
}

TEST(RendererManualPage, DescribesEveryOptionTheRendererTakes) {
    const auto lines = page_lines("tavelorn-raytracer.1");
    ASSERT_FALSE(lines.empty());
    std::set<std::string> described;
    const std::vector<std::string> body = section(lines, "OPTIONS");
    for (std::size_t i = 0; i + 1 < body.size(); ++i) {
        if (body[i] != ".TP") continue;
        const std::set<std::string> names = names_in_tag(body[i + 1]);
        described.insert(names.begin(), names.end());
    }
    std::set<std::string> taken;
    for (const RendererOption& option : renderer_options()) {
        taken.emplace(option.name);
        if (!option.alias.empty()) taken.emplace(option.alias);
    }
    EXPECT_EQ(described, taken);
    // The renderer skips names it does not know, so an option it takes is one that changes
    // what it parsed; an unknown name changes nothing.
    const std::vector<std::string> base = {"scene.cfg", "--output", "out.ppm"};
    const RunOptions plain_run = parse_arguments(base).value();
    for (const std::string& name : described) {
        std::vector<std::string> arguments = base;
        arguments.insert(arguments.end(), {name, "7"});
        const auto parsed = parse_arguments(arguments);
        ASSERT_TRUE(parsed) << name << ": " << parsed.error();
        EXPECT_NE(*parsed, plain_run) << name << " is not taken";
    }
    std::vector<std::string> unknown = base;
    unknown.insert(unknown.end(), {"--colour", "7"});
    EXPECT_EQ(parse_arguments(unknown).value(), plain_run);
}

}  // namespace
}  // namespace tavelorn
