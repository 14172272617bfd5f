// Prints README.md's table of scene keys from the scene format: which block reads which
// key, its default and how a value from the file is corrected. The names, defaults and
// ranges come from src/scene/format/scene_format.h; only the wording around them is written
// here. Every key each block reads must stand in exactly one row, or nothing is printed.
//
//   generate_scene_keys                  print the table
//   generate_scene_keys --check README   fail when README's table differs from it
//   generate_scene_keys --write README   put it in place of README's table

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/vec3.h"
#include "scene/format/scene_format.h"

namespace {

using namespace tavelorn;
using namespace tavelorn::scene_format;

constexpr std::string_view kHeader =
    "| Block | Key | Default | Correction of a value from the file |\n"
    "|---|---|---|---|\n";

// A number as a person writes it: the shortest decimal that reads back as the same value,
// never in exponent form.
std::string number(double value) {
    char text[400];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return std::string(text, end.ptr);
}

std::string numbers(Vec3 v) { return number(v.x) + " " + number(v.y) + " " + number(v.z); }

std::string code(std::string_view text) {
    std::string quoted(1, '`');
    return quoted.append(text).append(1, '`');
}

std::string range(const KeyRange& r) { return number(r.low) + ".." + number(r.high); }

// One row of the table: the blocks and keys it speaks for, the key that `also` stands for
// the same field, and the two cells it prints.
struct Row {
    std::vector<Keyword> blocks;
    std::vector<Key> keys;
    std::optional<Key> also;
    std::string defaults;
    std::string correction;
};

std::vector<Row> rows() {
    const std::string below_1 = "below " + number(kPixelRange.low);
    const std::string radius_floor = number(kRadiusRange.low);
    const std::string intensity_floor = number(kIntensityRange.low);
    const std::string scale = number(kColorScale);
    const Vec3 light = kDefaultLightPosition;
    return {
        {{kCamera},
         {kWidth},
         {},
         number(kDefaultWidth),
         "truncated to whole pixels; " + below_1 + " (or `nan`) becomes " +
             number(kPixelRange.low) + "; 2^" + std::to_string(std::ilogb(kPixelCountLimit)) +
             " and above becomes " + std::to_string(std::numeric_limits<std::uint64_t>::max())},
        {{kCamera}, {kHeight}, {}, number(kDefaultHeight), "as " + code(kKeyNames[kWidth])},
        {{kCamera},
         {kFieldOfView},
         {},
         number(kDefaultFieldOfView),
         "vertical angle in degrees, clamped to " + range(kFieldOfViewRange) +
             " (`nan` stays `nan`)"},
        {{kCamera}, {kX, kY, kZ}, {}, numbers(Vec3{}), "none"},
        {{kSphere}, {kX, kY, kZ}, {}, numbers(Vec3{}), "none (the centre)"},
        {{kSphere},
         {kRadius},
         {},
         number(kDefaultRadius),
         "below " + radius_floor + " (or `nan`) becomes " + radius_floor},
        {{kPlane}, {kX, kY, kZ}, {}, numbers(Vec3{}), "none (any point of the plane)"},
        {{kPlane},
         {kNormalX, kNormalY, kNormalZ},
         {},
         numbers(kDefaultNormal),
         "each defaults on its own, then the vector is normalised; a length of at most " +
             number(kNormalizeThreshold) +
             " gives a zero normal, and such a plane is never hit"},
        {{kSphere, kPlane},
         {kRed, kGreen, kBlue},
         {},
         numbers({kDefaultMaterialChannel, kDefaultMaterialChannel, kDefaultMaterialChannel}),
         "divided by " + scale + ", not clamped: above " + scale +
             " brightens, below 0 darkens"},
        {{kSphere, kPlane},
         {kReflectivity},
         kReflection,
         number(kSphereReflectivity) + " sphere, " + number(kPlaneReflectivity) + " plane",
         "clamped to " + range(kReflectivityRange) + "; when both are numbers " +
             code(kKeyNames[kReflectivity]) + " wins, wherever it stands"},
        {{kSphere, kPlane},
         {kSpecular},
         {},
         number(kDefaultSpecular),
         "clamped to " + range(kSpecularRange)},
        {{kSphere, kPlane},
         {kShininess},
         {},
         number(kDefaultShininess),
         "clamped to " + range(kShininessRange)},
        {{kPoint},
         {kX, kY, kZ},
         {},
         numbers(light),
         "none; each defaults on its own, so `point = { x = 0 }` is at (0, " + number(light.y) +
             ", " + number(light.z) + ")"},
        {{kPoint},
         {kIntensity},
         {},
         number(kDefaultIntensity),
         "below " + intensity_floor + " (or `nan`) becomes " + intensity_floor},
        {{kPoint},
         {kRed, kGreen, kBlue},
         {},
         numbers({kDefaultLightChannel, kDefaultLightChannel, kDefaultLightChannel}),
         "divided by " + scale + ", not clamped"},
    };
}

std::vector<Key> keys_of(const Row& row) {
    std::vector<Key> keys = row.keys;
    if (row.also) keys.push_back(*row.also);
    return keys;
}

// Empty when every key a block reads stands in exactly one of that block's rows, and no
// row names a key its blocks do not read; otherwise what is wrong.
std::string coverage_mistake(const std::vector<Row>& table) {
    for (int b = 0; b < kKeywordCount; ++b) {
        const auto block = static_cast<Keyword>(b);
        const std::string block_name(kKeywordNames[block]);
        std::vector<int> rows_naming(kKeyCount, 0);
        for (const Row& row : table) {
            if (std::ranges::find(row.blocks, block) == row.blocks.end()) continue;
            for (const Key key : keys_of(row)) ++rows_naming[key];
        }
        const std::span<const Key> read = scene_format::keys_of(block);
        for (int key = 0; key < kKeyCount; ++key) {
            const bool reads = std::ranges::find(read, key) != read.end();
            const std::string name(kKeyNames[key]);
            if (reads && rows_naming[key] != 1) {
                return "the " + block_name + " key " + name + " stands in " +
                       std::to_string(rows_naming[key]) + " rows, not 1";
            }
            if (!reads && rows_naming[key] != 0) {
                return "a row gives the " + block_name + " block the key " + name +
                       ", which it does not read";
            }
        }
    }
    return {};
}

std::string print_row(const Row& row) {
    std::string blocks;
    for (const Keyword block : row.blocks) {
        if (!blocks.empty()) blocks += ", ";
        blocks += code(kKeywordNames[block]);
    }
    std::string keys;
    for (const Key key : row.keys) {
        if (!keys.empty()) keys += ' ';
        keys += code(kKeyNames[key]);
    }
    if (row.also) keys += " (or " + code(kKeyNames[*row.also]) + ")";
    return "| " + blocks + " | " + keys + " | " + row.defaults + " | " + row.correction +
           " |\n";
}

std::string print_table(const std::vector<Row>& table) {
    std::string text(kHeader);
    for (const Row& row : table) text += print_row(row);
    return text;
}

// Where README's table stands: from its header line up to the first line that is not a
// table line.
struct TablePlace {
    std::size_t begin;
    std::size_t end;
};

// The table's first line, without its line break.
constexpr std::string_view kHeaderLine = kHeader.substr(0, kHeader.find('\n'));

std::optional<TablePlace> find_table(const std::string& text) {
    const std::string line = std::string(kHeaderLine) + "\n";
    std::size_t begin = 0;
    if (!text.starts_with(line)) {
        begin = text.find("\n" + line);
        if (begin == std::string::npos) return std::nullopt;
        ++begin;
    }
    std::size_t end = begin;
    while (end < text.size() && text[end] == '|') {
        const std::size_t line_end = text.find('\n', end);
        end = line_end == std::string::npos ? text.size() : line_end + 1;
    }
    return TablePlace{begin, end};
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

constexpr std::string_view kHowToWrite = "run `make readme-keys` to write it";

int check(const std::string& path, const std::string& table) {
    const std::optional<std::string> text = read_file(path);
    if (!text) {
        std::cerr << path << ": cannot be read\n";
        return 1;
    }
    const std::optional<TablePlace> place = find_table(*text);
    if (!place) {
        std::cerr << path << ": no scene key table (no line \"" << kHeaderLine << "\"); "
                  << kHowToWrite << "\n";
        return 1;
    }
    if (text->substr(place->begin, place->end - place->begin) != table) {
        std::cerr << path
                  << ": the scene key table differs from src/scene/format/scene_format.h; "
                  << kHowToWrite << "\n";
        return 1;
    }
    return 0;
}

int write(const std::string& path, const std::string& table) {
    std::optional<std::string> text = read_file(path);
    const std::optional<TablePlace> place = text ? find_table(*text) : std::nullopt;
    if (!place) {
        std::cerr << path << ": no scene key table to replace\n";
        return 1;
    }
    text->replace(place->begin, place->end - place->begin, table);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << *text;
    file.close();
    if (!file) {
        std::cerr << path << ": cannot be written\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<Row> table = rows();
    if (const std::string mistake = coverage_mistake(table); !mistake.empty()) {
        std::cerr << "generate_scene_keys: " << mistake << "\n";
        return 2;
    }
    const std::string text = print_table(table);
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty()) {
        std::cout << text;
        return std::cout ? 0 : 1;
    }
    if (arguments.size() == 2 && arguments[0] == "--check") return check(arguments[1], text);
    if (arguments.size() == 2 && arguments[0] == "--write") return write(arguments[1], text);
    std::cerr << "usage: generate_scene_keys [--check README | --write README]\n";
    return 2;
}
