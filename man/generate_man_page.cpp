// Writes a manual page from its template: the lines "@OPTIONS@" (the renderer's options),
// "@SYNOPSIS@", "@COMMANDS@" and "@EXAMPLES@" (tavelorn-tiles) become roff made from the
// programs' own option tables, and "@PROJECT_VERSION@" becomes the version.
//
//   generate_man_page TEMPLATE OUTPUT VERSION

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "app/command_line.h"
#ifdef TAVELORN_WITH_TILES
#include "tiles/tiles_options.h"
#endif

namespace {

// One line of text as roff shows it literally: backslashes and hyphens escaped, and a
// leading control character made plain text.
std::string roff_line(std::string_view line) {
    std::string text;
    if (line.starts_with('.') || line.starts_with('\'')) text = "\\&";
    for (const char c : line) {
        if (c == '\\') {
            text += "\\e";
        } else if (c == '-') {
            text += "\\-";
        } else {
            text += c;
        }
    }
    return text;
}

// Lines separated by '\n', each escaped, after `indent` characters are taken off each.
std::string roff_lines(std::string_view text, std::size_t indent = 0) {
    std::string lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        line.remove_prefix(std::min({indent, line.find_first_not_of(' '), line.size()}));
        lines += roff_line(line) + "\n";
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// ".TP" with the option's spellings in bold and its value in italics.
std::string option_head(std::string_view name, std::string_view alias, std::string_view value) {
    std::string head = ".TP\n";
    if (!alias.empty()) head += "\\fB" + roff_line(alias) + "\\fR, ";
    head += "\\fB" + roff_line(name) + "\\fR";
    if (!value.empty()) head += " \\fI" + roff_line(value) + "\\fR";
    return head + "\n";
}

std::string renderer_options_roff() {
    std::string roff;
    for (const tavelorn::RendererOption& option : tavelorn::renderer_options()) {
        roff += option_head(option.name, option.alias, option.value) + roff_lines(option.help);
    }
    return roff;
}

#ifdef TAVELORN_WITH_TILES
std::string tiles_synopsis_roff() {
    std::string roff = ".nf\n";
    for (const tavelorn::TilesCommandHelp& command : tavelorn::tiles_commands()) {
        roff += roff_lines(command.synopsis, 2);
    }
    return roff + roff_line("tavelorn-tiles --help | --version") + "\n.fi\n";
}

// Each command as a tagged paragraph, its options indented under it.
std::string tiles_commands_roff() {
    std::string roff;
    for (const tavelorn::TilesCommandHelp& command : tavelorn::tiles_commands()) {
        roff += ".TP\n.B " + roff_line(command.name) + "\n" + roff_lines(command.paragraph);
        if (command.options.empty()) continue;
        roff += ".RS\n";
        for (const tavelorn::TilesOption& option : command.options) {
            roff +=
                option_head(option.name, option.alias, option.value) + roff_lines(option.help);
            if (!option.example.empty()) {
                roff += ".EX\n" + roff_line(option.example) + "\n.EE\n";
            }
        }
        roff += ".RE\n";
    }
    return roff;
}

std::string tiles_examples_roff() {
    return ".EX\n" + roff_lines(tavelorn::kTilesExamples) + ".EE\n";
}
#endif

// The roff a marker line stands for; the line itself when it is no marker.
std::string expand(const std::string& line) {
    if (line == "@OPTIONS@") return renderer_options_roff();
#ifdef TAVELORN_WITH_TILES
    if (line == "@SYNOPSIS@") return tiles_synopsis_roff();
    if (line == "@COMMANDS@") return tiles_commands_roff();
    if (line == "@EXAMPLES@") return tiles_examples_roff();
#endif
    return line + "\n";
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: generate_man_page TEMPLATE OUTPUT VERSION\n";
        return 2;
    }
    std::ifstream input(argv[1]);
    if (!input) {
        std::cerr << "generate_man_page: cannot read " << argv[1] << "\n";
        return 2;
    }
    std::string page;
    for (std::string line; std::getline(input, line);) page += expand(line);
    replace_all(page, "@PROJECT_VERSION@", argv[3]);
    std::ofstream output(argv[2], std::ios::binary);
    output << page;
    output.close();
    if (!output) {
        std::cerr << "generate_man_page: cannot write " << argv[2] << "\n";
        return 2;
    }
    return 0;
}
