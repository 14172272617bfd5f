#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "tiles/tiles_command.h"

namespace tavelorn {

// One option of a command: what the parser accepts and what --help and the manual page
// say about it. Help lines are wrapped as --help prints them; the manual page refills them.
struct TilesOption {
    std::string_view name;     // "--output"
    std::string_view alias;    // a second spelling, "-o"; empty for none
    std::string_view value;    // the placeholder of its value, "FILE"; empty for a flag
    std::string_view help;     // lines separated by '\n'; defaults are said here
    std::string_view example;  // a line of output shown under the help; may be empty
};

struct TilesCommandHelp;

// Turns the arguments after a command's name into the command, or into a usage error told
// in one line; `command` is the table's entry, whose name and options it uses.
using TilesCommandParser = std::expected<TilesCommand, std::string> (*)(
    const TilesCommandHelp& command, std::span<const std::string> arguments,
    const std::string& default_renderer);

// One command: its synopsis, its paragraph, its options and its parser. The command line
// runs the commands of this table and no other.
struct TilesCommandHelp {
    std::string_view name;
    std::string_view synopsis;   // the usage lines, as printed
    std::string_view paragraph;  // lines separated by '\n', without the command's name
    std::size_t help_column;     // where option help starts in --help
    std::span<const TilesOption> options;
    TilesCommandParser parse;
};

// Every command, in the order they are listed in messages and in the help.
std::span<const TilesCommandHelp> tiles_commands();

// The command named `name`; nullptr when there is none.
const TilesCommandHelp* find_tiles_command(std::string_view name);

// The texts around the commands: the one-line summary under the synopses, the notes after
// the commands, and the examples (shell lines that run in an empty directory, indented by
// four spaces where they continue a line).
inline constexpr std::string_view kTilesSummary =
    "Renders one image as tiles on any task runner, then puts the tiles together.";

inline constexpr std::string_view kTilesNotes =
    R"(Tile paths in the manifest are relative to its directory. Options take their value
as the next argument or after "=". "--" ends the options. COMMAND --help shows one
command's help. Exit status: 0 on success; 1 from status, watch --once and a stalled
watch when tiles are not done; 2 on any failure (the message goes to standard error);
render ends with 0 when every tile rendered, 75 when a tile failed transiently and
none for good (worth running again, perhaps elsewhere), 2 when one failed for good (the
scene, an output path, the arguments), or 128 + a signal that stopped it.)";

inline constexpr std::string_view kTilesExamples =
    R"examples(mkdir -p out
printf 'camera = { width = 160 height = 100 }\nsphere = { x = 5 }\n' > out/scene.cfg
tiles=$(tavelorn-tiles plan out/scene.cfg --tiles 4x3 --output-dir out/tiles \
    --format count)
seq 0 $((tiles - 1)) | TAVELORN_RAYTRACER_THREADS=1 \
    parallel -q tavelorn-tiles render out/tiles/manifest.json --tile {}
tavelorn-tiles status out/tiles/manifest.json
tavelorn-tiles render out/tiles/manifest.json --task 0 --tasks 1 \
    --only "$(tavelorn-tiles status out/tiles/manifest.json --pending)"
tavelorn-tiles stitch out/tiles/manifest.json -o out/scene.png)examples";

}  // namespace tavelorn
