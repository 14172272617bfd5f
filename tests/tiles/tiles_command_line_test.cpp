#include "tiles/tiles_command_line.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tiles/tiles_options.h"

namespace tavelorn {
namespace {

// Stands in the expected options of each plan case without --renderer, which shows that the second
// argument of parse_tiles_command_line is the default for that option.
const std::string kRenderer = "/opt/bin/tavelorn-raytracer";

// Takes the vector by value so that a test can pass a braced list directly. The arguments start at
// the command word: there is no program name in front, and an empty list is the "missing command"
// case.
std::expected<TilesCommand, std::string> parse(std::vector<std::string> arguments) {
    return parse_tiles_command_line(arguments, kRenderer);
}

TEST(TilesCommandLine, Plan) {
    struct Case {
        std::vector<std::string> arguments;
        PlanOptions expected;
    };
    // The members are given by position, so a new field in the middle of PlanOptions shifts these
    // lists. The frame range comes last and is left out where no --frames is given. The cases also
    // fix that the scene file may stand before or after the options, that a repeated option keeps
    // its last value (2x2 and then 5x1 gives {5, 1}), and that a single frame is a range of one: 7
    // becomes {7, 7}.
    const Case kCases[] = {
        {{"plan", "s.cfg", "--tiles", "3x2", "--output-dir", "out"},
         {"s.cfg",
          {3, 2},
          "out",
          PlanFormat::kCommands,
          kRenderer,
          std::nullopt,
          false,
          std::nullopt}},
        {{"plan", "--tiles", "1x4", "--output-dir", "o", "--format", "manifest", "s.cfg",
          "--renderer", "r", "--threads", "8"},
         {"s.cfg", {1, 4}, "o", PlanFormat::kManifest, "r", 8, false, std::nullopt}},
        {{"plan", "s.cfg", "--tiles", "2x2", "--tiles", "5x1", "--output-dir", "o", "--format",
          "commands"},
         {"s.cfg",
          {5, 1},
          "o",
          PlanFormat::kCommands,
          kRenderer,
          std::nullopt,
          false,
          std::nullopt}},
        {{"plan", "s.cfg", "--overwrite", "--tiles", "2x2", "--output-dir", "o"},
         {"s.cfg",
          {2, 2},
          "o",
          PlanFormat::kCommands,
          kRenderer,
          std::nullopt,
          true,
          std::nullopt}},
        {{"plan", "s.%03d.cfg", "--frames", "2-5", "--tiles", "1x1", "--output-dir", "o"},
         {"s.%03d.cfg",
          {1, 1},
          "o",
          PlanFormat::kCommands,
          kRenderer,
          std::nullopt,
          false,
          std::nullopt,
          FrameRange{2, 5}}},
        {{"plan", "s.%03d.cfg", "--frames=7", "--tiles", "1x1", "--output-dir", "o"},
         {"s.%03d.cfg",
          {1, 1},
          "o",
          PlanFormat::kCommands,
          kRenderer,
          std::nullopt,
          false,
          std::nullopt,
          FrameRange{7, 7}}},
    };
    for (const Case& c : kCases) {
        const auto command = parse(c.arguments);
        // The streamed part is evaluated only when the assertion fails, so error() is read only
        // when there is an error to read. A failed ASSERT also leaves the test at once, and the
        // remaining cases are not run.
        ASSERT_TRUE(command) << command.error();
        // Has to come before the std::get below, which throws when the variant holds another
        // alternative.
        ASSERT_TRUE(std::holds_alternative<PlanOptions>(*command));
        EXPECT_EQ(std::get<PlanOptions>(*command), c.expected);
    }
}

TEST(TilesCommandLine, StitchAndWatch) {
    // value() throws if the parser returned an error, and GoogleTest reports that as a failure of
    // this test. The comparison covers the variant's alternative as well as its fields.
    EXPECT_EQ(parse({"stitch", "m.json", "-o", "full.ppm"}).value(),
              TilesCommand(StitchOptions{"m.json", "full.ppm"}));
    EXPECT_EQ(parse({"stitch", "--output", "full.ppm", "m.json"}).value(),
              TilesCommand(StitchOptions{"m.json", "full.ppm"}));
    // Without --interval the pause is 500 ms, and without --once the last of these fields stays
    // false.
    EXPECT_EQ(parse({"watch", "m.json"}).value(),
              TilesCommand(WatchOptions{"m.json", std::chrono::milliseconds(500), false}));
    // Seconds are read as decimals and kept as milliseconds: 2.25 becomes 2250.
    EXPECT_EQ(parse({"watch", "--once", "p.json", "--interval", "2.25"}).value(),
              TilesCommand(WatchOptions{"p.json", std::chrono::milliseconds(2250), true}));
    // 0.0001 s is a tenth of a millisecond. It comes out as 1 ms and not 0, so that a positive
    // interval never turns into no pause at all.
    EXPECT_EQ(parse({"watch", "p.json", "--interval", "0.0001"}).value(),
              TilesCommand(WatchOptions{"p.json", std::chrono::milliseconds(1), false}));
    // Zero is a valid wait, unlike a zero interval. The stall limit is kept in whole seconds, and
    // 90.5 becomes 91, not 90.
    EXPECT_EQ(
        parse({"watch", "m.json", "--wait-for-file", "0", "--stall-after", "90.5"}).value(),
        TilesCommand(WatchOptions{"m.json", std::chrono::milliseconds(500), false,
                                  std::chrono::milliseconds(0), std::chrono::seconds(91)}));
    // The scene is set by name, so the fields between it and the first three keep their defaults
    // without being spelled out.
    WatchOptions with_scene{"p.json", std::chrono::milliseconds(500), false};
    with_scene.scene = "scene.cfg";
    EXPECT_EQ(parse({"watch", "p.json", "--scene", "scene.cfg"}).value(),
              TilesCommand(with_scene));
}

TEST(TilesCommandLine, PreviewOptions) {
    EXPECT_EQ(parse({"stitch", "m.json", "--partial", "-o", "p.png"}).value(),
              TilesCommand(StitchOptions{"m.json", "p.png", true}));
    EXPECT_EQ(*parse({"stitch", "m.json", "-o", "o.%02d.png", "--frames", "2-4"}),
              TilesCommand(StitchOptions{"m.json", "o.%02d.png", false, FrameRange{2, 4}}));
    // Only the manifest is given, so the comparison also requires the parser to leave the other
    // fields at the defaults of WatchOptions.
    WatchOptions preview{"m.json"};
    preview.preview_path = "p.ppm";
    EXPECT_EQ(parse({"watch", "m.json", "--preview", "p.ppm"}).value(), TilesCommand(preview));
    // The same object goes on to the next check with preview_path still set, so the order of these
    // statements matters. The arguments there put --preview-every ahead of --preview: the rule
    // that one needs the other does not depend on their order.
    preview.preview_every = std::chrono::milliseconds(2500);
    EXPECT_EQ(parse({"watch", "--preview-every=2.5", "m.json", "--preview", "p.ppm"}).value(),
              TilesCommand(preview));
    // The first case has a valid number, 5, so the complaint can only be about the absent
    // --preview. In the last one the required output is present, which leaves the misspelt flag as
    // the only error.
    const std::pair<std::vector<std::string>, std::string> kErrors[] = {
        {{"watch", "m.json", "--preview-every", "5"}, "--preview-every needs --preview FILE"},
        {{"watch", "m.json", "--preview", ""}, "--preview is empty"},
        {{"watch", "m.json", "--preview", "p.ppm", "--preview-every", "-1"},
         "--preview-every wants seconds from 0 to 604800, such as 30, not '-1'"},
        {{"stitch", "m.json", "-o", "p.ppm", "--partal"},
         "unknown option for stitch: --partal; did you mean --partial?"},
    };
    for (const auto& [arguments, error] : kErrors) {
        const auto command = parse(arguments);
        ASSERT_FALSE(command) << arguments.back();
        EXPECT_EQ(command.error(), error);
    }
}

TEST(TilesCommandLine, StatusAndCommands) {
    struct Case {
        std::vector<std::string> arguments;
        // Holds the variant itself, so one table can mix several kinds of command, and a result of
        // the wrong kind compares unequal without a separate check.
        TilesCommand expected;
    };
    // Edge cases worth keeping: --version wins over the command in front of it, but after "--" it
    // is a plain file name. An "=" splits an argument only at its first occurrence, so
    // --output=a=b.ppm gives a=b.ppm. The list of --only is kept as text here, and --task may be
    // given together with --tasks while --tile stays empty.
    const Case kCases[] = {
        {{"status", "m.json"},
         StatusOptions{"m.json", StatusFormat::kText, kDefaultStallAfter}},
        {{"status", "--json", "m.json"},
         StatusOptions{"m.json", StatusFormat::kJson, kDefaultStallAfter}},
        {{"status", "m.json", "--failing-hosts"},
         StatusOptions{"m.json", StatusFormat::kFailingHosts, kDefaultStallAfter}},
        {{"status", "m.json", "--pending", "--stall-after", "30"},
         StatusOptions{"m.json", StatusFormat::kPending, std::chrono::seconds(30)}},
        {{"commands", "m.json"}, CommandsOptions{"m.json", false}},
        {{"commands", "--pending", "m.json"}, CommandsOptions{"m.json", true}},
        {{"--version"}, VersionRequest{}},
        {{"status", "m.json", "--version"}, VersionRequest{}},
        // After "--" every argument is a file name, even one that looks like an option.
        {{"status", "--json", "--", "-m.json"},
         StatusOptions{"-m.json", StatusFormat::kJson, kDefaultStallAfter}},
        {{"commands", "--", "--help"}, CommandsOptions{"--help", false}},
        {{"stitch", "-o", "full.ppm", "--", "--version"},
         StitchOptions{"--version", "full.ppm"}},
        // "--option=value" as "--option value".
        {{"status", "m.json", "--stall-after=30", "--pending"},
         StatusOptions{"m.json", StatusFormat::kPending, std::chrono::seconds(30)}},
        {{"stitch", "m.json", "--output=a=b.ppm"}, StitchOptions{"m.json", "a=b.ppm"}},
        {{"render", "m.json", "--task=1", "--tasks=4", "--only=3-7,9"},
         RenderTaskOptions{"m.json", std::nullopt, 1, 4, "3-7,9", std::nullopt}},
        // The tile, or the task of --tasks, comes from the environment when the plan is read.
        {{"render", "m.json", "--task-index-from-env"},
         RenderTaskOptions{"m.json", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, true}},
        {{"render", "--task-index-from-env", "m.json", "--tasks", "8", "--only-file", "l"},
         RenderTaskOptions{"m.json", std::nullopt, std::nullopt, 8, std::nullopt, "l", true}},
        // Progress lines, whichever way the tile is chosen.
        {{"render", "m.json", "--tile", "2", "--progress-every", "0.25", "--progress-format",
          "openjd"},
         RenderTaskOptions{"m.json", 2, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           false, std::chrono::milliseconds(250), ProgressLineFormat::kOpenJd}},
        {{"render", "m.json", "--task-index-from-env", "--progress-every=0",
          "--progress-format=plain"},
         RenderTaskOptions{"m.json", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, true, std::chrono::milliseconds(0),
                           ProgressLineFormat::kPlain}},
        // Retries, whichever way the tile is chosen.
        {{"render", "m.json", "--tile", "3", "--retries", "0", "--retry-delay", "0.25"},
         [] {
             // Built in a lambda that is called on the spot, so that only the fields this case is
             // about are named and the others keep their defaults, instead of a long positional
             // list.
             RenderTaskOptions options;
             options.manifest_path = "m.json";
             options.tile = 3;
             // Zero is the lower end of the accepted range and has to arrive as a given value.
             options.retries = 0;
             options.retry_delay = std::chrono::milliseconds(250);
             return options;
         }()},
        {{"render", "m.json", "--task-index-from-env", "--retries=10"},
         [] {
             RenderTaskOptions options;
             options.manifest_path = "m.json";
             // No tile or task is filled in, since the parser only records that the index is to
             // come from the environment.
             options.index_from_environment = true;
             // Ten is the largest accepted count; UsageErrors checks that 11 is refused.
             options.retries = 10;
             return options;
         }()},
    };
    for (const Case& c : kCases) {
        const auto command = parse(c.arguments);
        ASSERT_TRUE(command) << command.error();
        EXPECT_EQ(*command, c.expected) << c.arguments.front();
    }
}

TEST(TilesCommandLine, HelpWinsWherever) {
    // In the last case -h stands where -o expects its value and still asks for help. Two limits
    // are tested elsewhere: after "--" the word --help is a file name, and an unknown command is
    // reported even with --help behind it.
    const std::vector<std::string> kArguments[] = {
        {"--help"}, {"-h"}, {"help"}, {"plan", "--help"}, {"stitch", "m.json", "-o", "-h"}};
    for (const auto& arguments : kArguments) {
        const auto command = parse(arguments);
        ASSERT_TRUE(command) << arguments.front();
        // Looks only at the kind of result. Which command the request names is checked in
        // OneCommandsHelpIsItsSynopsisAndParagraph.
        EXPECT_TRUE(std::holds_alternative<HelpRequest>(*command)) << arguments.front();
    }
}

TEST(TilesCommandLine, UsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        const char* error;
    };
    // Several cases have more than one thing wrong and so fix which error is reported first: "plan
    // s.cfg --overwrit" also lacks --tiles and --output-dir, yet the unknown option is named.
    // Options are known per command, so --tile is a typo for plan although render takes it. Number
    // formats are strict: 1e3 is refused as an interval even though 1000 would be in range, and
    // 3601 is just past the limit of 3600.
    const Case kCases[] = {
        {{}, "missing command"},
        {{"draw"},
         "unknown command 'draw': use plan, status, commands, stitch, watch, check, render"},
        {{"plan", "--tiles", "3x2", "--output-dir", "o"}, "plan needs a scene file"},
        {{"plan", "a.cfg", "b.cfg", "--tiles", "3x2", "--output-dir", "o"},
         "unexpected argument for plan: b.cfg"},
        {{"plan", "s.cfg", "--output-dir", "o"}, "plan needs --tiles COLSxROWS"},
        {{"plan", "s.cfg", "--tiles", "3x2"}, "plan needs --output-dir DIR"},
        {{"plan", "s.cfg", "--tiles", "3x2", "--output-dir", ""},
         "plan needs --output-dir DIR"},
        {{"plan", "s.cfg", "--tiles", "0x2", "--output-dir", "o"},
         "--tiles wants COLSxROWS with two positive counts, such as 4x3, not '0x2'"},
        {{"plan", "s.cfg", "--tiles", "3x2", "--output-dir", "o", "--format", "json"},
         "--format wants commands, manifest or count, not 'json'"},
        {{"plan", "s.cfg", "--tiles", "3x2", "--output-dir", "o", "--threads", "-1"},
         "--threads wants a count, not '-1'"},
        {{"plan", "s.cfg", "--tiles", "3x2", "--output-dir", "o", "--renderer", ""},
         "--renderer is empty"},
        {{"plan", "s.cfg", "--tiles"}, "missing value for --tiles"},
        {{"plan", "s.cfg", "--tiles=3x2"}, "plan needs --output-dir DIR"},  // --tiles taken
        {{"plan", "s.cfg", "-o", "x"}, "unknown option for plan: -o"},
        {{"stitch", "m.json"}, "stitch needs -o FILE"},
        {{"stitch", "-o", "full.ppm"}, "stitch needs a manifest file"},
        {{"stitch", "m.json", "-o", "full.ppm", "--once"}, "unknown option for stitch: --once"},
        {{"watch"}, "watch needs a manifest or progress file"},
        {{"watch", "m.json", "--interval", "0"},
         "--interval wants seconds above 0 and at most 3600, such as 0.5, not '0'"},
        {{"watch", "m.json", "--interval", "1e3"},
         "--interval wants seconds above 0 and at most 3600, such as 0.5, not '1e3'"},
        {{"watch", "m.json", "--interval", "3601"},
         "--interval wants seconds above 0 and at most 3600, such as 0.5, not '3601'"},
        {{"watch", "m.json", "--interval", "nan"},
         "--interval wants seconds above 0 and at most 3600, such as 0.5, not 'nan'"},
        {{"watch", "m.json", "--stall-after", "-1"},
         "--stall-after wants seconds from 0 to 604800, such as 30, not '-1'"},
        {{"watch", "m.json", "--wait-for-file", "forever"},
         "--wait-for-file wants seconds from 0 to 604800, such as 30, not 'forever'"},
        {{"status"}, "status needs a manifest file"},
        {{"status", "m.json", "--json", "--pending"},
         "status takes one of --json, --pending and --failing-hosts"},
        {{"status", "m.json", "-o", "x"}, "unknown option for status: -o"},
        {{"commands", "m.json", "--json"}, "unknown option for commands: --json"},
        // A near miss of a command or of one of the command's own options is named.
        {{"stauts", "m.json"},
         "unknown command 'stauts': did you mean 'status'? Commands: plan, status, commands, "
         "stitch, watch, check, render"},
        {{"help", "stauts"},
         "unknown command 'stauts': did you mean 'status'? Commands: plan, status, commands, "
         "stitch, watch, check, render"},
        {{"stauts", "--help"},
         "unknown command 'stauts': did you mean 'status'? Commands: plan, status, commands, "
         "stitch, watch, check, render"},
        {{"help", "draw"},
         "unknown command 'draw': use plan, status, commands, stitch, watch, check, render"},
        {{"plan", "s.cfg", "--tile", "4x3", "--output-dir", "o"},
         "unknown option for plan: --tile; did you mean --tiles?"},
        {{"plan", "s.cfg", "--tile=4x3"},
         "unknown option for plan: --tile; did you mean --tiles?"},
        {{"plan", "s.cfg", "--overwrit"},
         "unknown option for plan: --overwrit; did you mean --overwrite?"},
        {{"render", "m.json", "--tile", "0", "--retries", "11"},
         "--retries wants a count from 0 to 10, not '11'"},
        {{"render", "m.json", "--tile", "0", "--retries", "two"},
         "--retries wants a count from 0 to 10, not 'two'"},
        {{"render", "m.json", "--tile", "0", "--retry-delay", "-1"},
         "--retry-delay wants seconds from 0 to 604800, such as 30, not '-1'"},
        {{"render", "m.json", "--tasc", "0"},
         "unknown option for render: --tasc; did you mean --task?"},
        {{"status", "m.json", "--pendng"},
         "unknown option for status: --pendng; did you mean --pending?"},
        {{"stitch", "m.json", "--ouptut", "x"},
         "unknown option for stitch: --ouptut; did you mean --output?"},
        {{"watch", "m.json", "--onse"},
         "unknown option for watch: --onse; did you mean --once?"},
        {{"commands", "m.json", "--pending=1"}, "--pending takes no value"},
        {{"render", "m.json", "--task-index-from-env", "--tile", "1"},
         "--task-index-from-env takes the place of --tile and --task"},
        {{"render", "m.json", "--task-index-from-env", "--task", "1", "--tasks", "2"},
         "--task-index-from-env takes the place of --tile and --task"},
        {{"render", "m.json", "--task-index-from-env", "--only", "1-3"},
         "--only goes with --tasks"},
        {{"render", "m.json", "--task-index-from-env", "--tasks", "0"},
         "--tasks wants a count above 0"},
        {{"render", "m.json", "--task-index-from-env=1"},
         "--task-index-from-env takes no value"},
        {{"render", "m.json", "--tile", "0", "--progress-every", "-1"},
         "--progress-every wants seconds from 0 to 604800, such as 30, not '-1'"},
        {{"render", "m.json", "--tile", "0", "--progress-every", "often"},
         "--progress-every wants seconds from 0 to 604800, such as 30, not 'often'"},
        {{"render", "m.json", "--tile", "0", "--progress-format", "json"},
         "--progress-format wants plain or openjd, not 'json'"},
    };
    for (const Case& c : kCases) {
        const auto command = parse(c.arguments);
        // Must stop the test before the next line, because error() may not be called on an
        // expected that holds a value.
        ASSERT_FALSE(command) << c.error;
        // Compares the characters and not the pointers, since the left side is a std::string.
        EXPECT_EQ(command.error(), c.error);
    }
}

// A synopsis is written by hand beside the options it shows; it names every option of its
// command, by one of its spellings, and no other.
TEST(TilesUsage, EachSynopsisNamesExactlyItsCommandsOptions) {
    for (const TilesCommandHelp& command : tiles_commands()) {
        const std::string synopsis(command.synopsis);
        std::set<std::string> named;
        const std::regex option(R"((^|[ \[(|])(--?[a-z][a-z-]*))");
        for (auto match = std::sregex_iterator(synopsis.begin(), synopsis.end(), option);
             match != std::sregex_iterator(); ++match) {
            named.insert((*match)[2]);
        }
        std::set<std::string> expected;
        for (const TilesOption& taken : command.options) {
            const std::string spelling(synopsis.find(std::string(taken.name) + " ") !=
                                               std::string::npos
                                           ? taken.name
                                           : taken.alias);
            expected.insert(spelling.empty() ? std::string(taken.name) : spelling);
        }
        EXPECT_EQ(named, expected) << synopsis;
    }
}

TEST(TilesUsage, ShowsEveryCommandWithExamples) {
    const std::string usage = tiles_usage();
    // Searches for fragments and not the whole text, so the wording around them can change freely.
    for (const char* part :
         {"tavelorn-tiles plan <scene.cfg> --tiles COLSxROWS --output-dir DIR",
          "tavelorn-tiles stitch", "tavelorn-tiles watch", "tavelorn-tiles status",
          "tavelorn-tiles commands", "tavelorn-tiles render", "examples:"}) {
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    }
}

TEST(TilesUsage, OneCommandsHelpIsItsSynopsisAndParagraph) {
    struct Case {
        std::vector<std::string> arguments;
        std::string command;
        const char* synopsis;
        // Any text that this command's help must contain, not necessarily an option: for render it
        // is a phrase from the paragraph.
        const char* option;
    };
    // Covers the three ways to ask about one command: --help after it, help before it, and -h
    // behind other arguments.
    const Case kCases[] = {
        {{"status", "--help"},
         "status",
         "  tavelorn-tiles status <DIR/manifest.json>",
         "--pending"},
        {{"help", "render"},
         "render",
         "  tavelorn-tiles render <DIR/manifest.json>",
         "task wrapper"},
        {{"watch", "m.json", "-h"}, "watch", "  tavelorn-tiles watch", "--stitched"},
    };
    for (const Case& c : kCases) {
        const auto command = parse(c.arguments);
        ASSERT_TRUE(command) << c.command;
        EXPECT_EQ(*command, TilesCommand(HelpRequest{c.command}));
        const std::string usage = tiles_usage(c.command);
        // With a start position of 0, rfind can match only at the very beginning, so this tests
        // for a prefix: the help opens with "usage:" and goes straight to this command's synopsis.
        EXPECT_EQ(usage.rfind(std::string("usage:\n") + c.synopsis, 0), 0u) << usage;
        EXPECT_NE(usage.find(c.option), std::string::npos) << usage;
        // None of the cases is plan, so finding its synopsis would mean that the full usage was
        // printed. The examples belong to the full text as well and must be absent here.
        EXPECT_EQ(usage.find("tavelorn-tiles plan"), std::string::npos) << usage;
        EXPECT_EQ(usage.find("examples:"), std::string::npos) << usage;
        EXPECT_EQ(usage.find("out/tiles"), std::string::npos) << usage;
    }
    // A request for general help names no command, and the line below requires an empty name to
    // give the same text as a call without an argument.
    EXPECT_EQ(parse({"--help"}).value(), TilesCommand(HelpRequest{}));
    EXPECT_EQ(tiles_usage(""), tiles_usage());
}

}  // namespace
}  // namespace tavelorn
