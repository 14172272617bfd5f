/*
 * Feeds argument lists, without a program name, to parse_arguments and compares the resulting
 * options or the exact error text. The cases together pin down a positional grammar: the first
 * argument is the scene path whatever it looks like, and the rest are read as pairs of name and
 * value. An unknown name is skipped together with its value.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavelorn {
namespace {

std::expected<RunOptions, std::string> parse(std::vector<std::string> arguments) {
    return parse_arguments(arguments);
}

// The other fields keep their defaults, so comparing whole objects also shows that the parser set
// nothing else.
RunOptions with_output(std::string scene, std::string output) {
    RunOptions options;
    options.scene_path = std::move(scene);
    options.output_path = std::move(output);
    return options;
}

// The counts also cover a plus sign and a leading zero: "+2" reads as 2 and "03" as 3.
TEST(ParseArguments, ReadsEveryOption) {
    const auto options =
        parse({"scene.cfg", "-o", "out.ppm", "--progress-file", "p.json", "--x-start", "1",
               "--x-end", "+2", "--y-start", "03", "--y-end", "4", "--threads", "5"});
    ASSERT_TRUE(options);
    RunOptions expected = with_output("scene.cfg", "out.ppm");
    expected.progress_path = "p.json";
    expected.x_start = 1;
    expected.x_end = 2;
    expected.y_start = 3;
    expected.y_end = 4;
    expected.threads = 5;
    EXPECT_EQ(*options, expected);
}

TEST(ParseArguments, FieldsNotGivenStayAbsent) {
    const auto options = parse({"", "--output", "out.ppm"});
    ASSERT_TRUE(options);
    EXPECT_EQ(*options, with_output("", "out.ppm"));
}

// Unlike an empty output path, which counts as missing, an empty progress path is kept as a value.
TEST(ParseArguments, EmptyProgressPathCountsAsPresent) {
    const auto options = parse({"s", "-o", "o", "--progress-file", ""});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->progress_path, std::optional<std::string>(""));
}

// The later "--threads x" clears the 5 read before it instead of leaving it in force, and parsing
// still succeeds.
TEST(ParseArguments, LastOccurrenceWinsAndMalformedResets) {
    const auto options =
        parse({"s", "-o", "a.ppm", "--output", "b.ppm", "--threads", "5", "--threads", "x"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->output_path, "b.ppm");
    EXPECT_EQ(options->threads, std::nullopt);
}

TEST(ParseArguments, ValuesAreTakenWhateverTheyLookLike) {
    const auto options = parse({"s", "-o", "--threads", "--progress-file", "-o"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->output_path, "--threads");
    EXPECT_EQ(options->progress_path, std::optional<std::string>("-o"));
}

struct FailureCase {
    std::vector<std::string> arguments;
    const char* message;
};

// With "--verbose -o out.ppm" the unknown name takes "-o" as its value, which leaves out.ppm as a
// name without one. With "--output" in first place, that word is the scene path and out.ppm pairs
// with scene.cfg, so no output is set. The last row shows that a missing value is reported ahead
// of an empty output path.
const FailureCase kFailureCases[] = {
    {{}, "usage: tavelorn-raytracer <scene.cfg> --output <render.ppm>"},
    {{"scene.cfg"}, "--output is required"},
    {{"scene.cfg", "--output"}, "missing value for --output"},
    {{"scene.cfg", "--output", "out.ppm", "--threads"}, "missing value for --threads"},
    {{"scene.cfg", "--verbose", "-o", "out.ppm"}, "missing value for out.ppm"},
    {{"scene.cfg", "--output=out.ppm", "x"}, "--output is required"},
    {{"scene.cfg", "--output=out.ppm"}, "missing value for --output=out.ppm"},
    {{"--output", "out.ppm", "scene.cfg"}, "--output is required"},
    {{"scene.cfg", "-o", "a.ppm", "--output", ""}, "--output is required"},
    {{"scene.cfg", "-o", "", "--bogus"}, "missing value for --bogus"},
};

TEST(ParseArguments, FailuresInGrammarOrder) {
    for (const FailureCase& c : kFailureCases) {
        const auto options = parse(c.arguments);
        // Stops here on an unexpected success, since error() may be called only when there is no
        // value.
        ASSERT_FALSE(options) << c.message;
        EXPECT_EQ(options.error(), c.message);
    }
}

}  // namespace
}  // namespace tavelorn
