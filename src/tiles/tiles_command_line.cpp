#include "tiles/tiles_command_line.h"

#include <algorithm>

#include "tiles/tiles_command_parsers.h"
#include "tiles/tiles_options.h"

namespace tavelorn {

namespace {

// A command counts as known when the help table describes it, whether or not it has a parser.
bool is_command(std::string_view name) { return find_tiles_command(name) != nullptr; }

// `text`'s lines, each after `first` for the first line and `rest` for the others.
std::string indented(std::string_view text, std::string_view first, std::string_view rest) {
    // Empty text gives no line at all, so `first` is lost with it: an option needs some help text
    // for its name to appear. A newline at the end adds no blank line.
    std::string lines;
    bool first_line = true;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines += first_line ? first : rest;
        lines += text.substr(0, end);
        lines += '\n';
        first_line = false;
        // Without a further newline, substr(0, npos) above has already taken the remainder, and
        // the empty view ends the loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return lines;
}

// Where a command's paragraph starts, after its name.
constexpr std::size_t kParagraphColumn = 9;
// Where an option's line starts, and its example of output.
constexpr std::size_t kOptionIndent = 11;
constexpr std::size_t kExampleIndent = 13;
// The least gap between an option and its help.
constexpr std::size_t kHelpGap = 2;

// The command's paragraph and its options, as --help shows them.
std::string command_paragraph(const TilesCommandHelp& command) {
    std::string name(command.name);
    // Pads the name to the paragraph's column but keeps at least one space after it. "plan" and
    // "commands" both fill 9 columns; a name of 9 letters would take 10 and push only its own
    // first line to the right.
    name.resize(std::max(kParagraphColumn, name.size() + 1), ' ');
    std::string text = indented(command.paragraph, name, std::string(kParagraphColumn, ' '));
    for (const TilesOption& option : command.options) {
        std::string head(kOptionIndent, ' ');
        if (!option.alias.empty()) head.append(option.alias).append(", ");
        head.append(option.name);
        if (!option.value.empty()) head.append(" ").append(option.value);
        // A head of 28 characters is padded to help_column, or to 30 if that column lies nearer. A
        // long option thus shifts its own first line and still keeps the gap, while the following
        // lines stay at help_column.
        head.resize(std::max(command.help_column, head.size() + kHelpGap), ' ');
        text += indented(option.help, head, std::string(command.help_column, ' '));
        // Added as it stands on a line of its own, without going through indented(), so an example
        // should be a single line.
        if (!option.example.empty()) {
            text.append(kExampleIndent, ' ').append(option.example).append("\n");
        }
    }
    return text;
}

}  // namespace

std::expected<TilesCommand, std::string> parse_tiles_command_line(
    std::span<const std::string> arguments, const std::string& default_renderer) {
    // Up to "--": after it even "--help" is a file name.
    const auto options_end = std::ranges::find(arguments, std::string("--"));
    const std::span<const std::string> options(arguments.begin(), options_end);
    // "status --help" and "help status" ask about one command; a mistyped one gets the
    // suggestion an unknown command gets, not the whole help.
    const auto help_about =
        [](const std::string& name) -> std::expected<TilesCommand, std::string> {
        if (is_command(name)) return HelpRequest{name};
        if (name.empty() || name == "help" || name.starts_with("-")) return HelpRequest{};
        return std::unexpected(unknown_command(name));
    };
    for (const std::string& argument : options) {
        if (argument == "--help" || argument == "-h") return help_about(arguments.front());
    }
    for (const std::string& argument : options) {
        if (argument == "--version") return VersionRequest{};
    }
    if (arguments.empty()) return std::unexpected(std::string("missing command"));
    const std::string& command = arguments.front();
    const auto rest = arguments.subspan(1);
    if (command == "help") return help_about(rest.empty() ? std::string() : rest.front());
    if (const TilesCommandHelp* const entry = find_tiles_command(command)) {
        return entry->parse(*entry, rest, default_renderer);
    }
    return std::unexpected(unknown_command(command));
}

// An empty or unknown name falls through to the whole help instead of failing, which suits a
// HelpRequest without a command.
std::string tiles_usage(std::string_view command) {
    if (const TilesCommandHelp* const help = find_tiles_command(command)) {
        std::string text = "usage:\n";
        text.append(help->synopsis).append("\n\n");
        return text + command_paragraph(*help);
    }
    std::string text = "usage:\n";
    // The table is walked twice, so that all synopses stand together at the top and the paragraphs
    // with their options follow the summary.
    for (const TilesCommandHelp& help : tiles_commands()) {
        text.append(help.synopsis).append("\n");
    }
    text.append("  tavelorn-tiles --help | --version\n\n").append(kTilesSummary).append("\n\n");
    for (const TilesCommandHelp& help : tiles_commands()) text += command_paragraph(help);
    text.append("\n").append(kTilesNotes).append("\n\nexamples:\n");
    return text + indented(kTilesExamples, "  ", "  ");
}

}  // namespace tavelorn
