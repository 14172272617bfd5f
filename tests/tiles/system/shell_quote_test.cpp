/*
 * Checks shell quoting in two ways: against exact expected spellings, and by a round trip through
 * a real /bin/sh that must give back the same bytes. The last test looks at the whole renderer
 * command line, built from paths, a window and an optional thread count. There, only the paths
 * that need quotes get them.
 */
#include "tiles/system/shell_quote.h"

#include <gtest/gtest.h>

#include "support/run_binary.h"
#include "tiles/commands/plan.h"

namespace tavelorn {
namespace {

TEST(ShellQuote, QuotesOnlyWhenAShellWouldChangeTheText) {
    struct Case {
        const char* text;
        const char* quoted;
    };
    // A single quote cannot stand inside single quotes, so the quoted run is closed, \' is added
    // and a new run opens: it's becomes 'it', \', 's'. Empty text needs '' or the argument would
    // vanish.
    const Case kCases[] = {
        {"/work/out/tile-0.ppm", "/work/out/tile-0.ppm"},
        {"a_b@c%d+e,f.g:h", "a_b@c%d+e,f.g:h"},
        {"", "''"},
        {"with space", "'with space'"},
        {"it's", "'it'\\''s'"},
        {"'", "''\\'''"},
        {"$HOME", "'$HOME'"},
        {"~/x", "'~/x'"},
        {"x=y", "'x=y'"},
        {"a*b", "'a*b'"},
    };
    for (const Case& c : kCases) EXPECT_EQ(shell_quote(c.text), c.quoted) << c.text;
}

TEST(ShellQuote, TheShellReadsBackExactlyTheText) {
    const std::string kTexts[] = {
        "it's",  "''",          "$(echo no)", "`echo no`", "a\nb",
        "*",     "~",           "a b  c\t",   "\\",        "!x",
        "-n",    "\"q\"",       "#c",         "x=y",       "\xC3\xA9 \xE2\x82\xAC",
        "{a,b}", "a;b|c&d>e<f", "",           "%1",
    };
    for (const std::string& text : kTexts) {
        // The text is an argument to %s, not the format, so %1 and backslashes print unchanged and
        // no newline is added.
        const auto shell =
            testing::run_binary("/bin/sh", {"-c", "printf %s " + shell_quote(text)});
        EXPECT_EQ(shell.exit_status, 0) << text << shell.standard_error;
        EXPECT_EQ(shell.standard_output, text);
    }
}

TEST(FormatTileCommand, RendererWindowAndQuotedPaths) {
    EXPECT_EQ(format_tile_command("/opt/bin/tavelorn-raytracer", "/scenes/it's.cfg",
                                  {40, 80, 0, 25}, "/out dir/tile-3.ppm",
                                  "/out dir/tile-3.progress.json", std::nullopt),
              "/opt/bin/tavelorn-raytracer '/scenes/it'\\''s.cfg' --x-start 40 --x-end 80 "
              "--y-start 0 --y-end 25 -o '/out dir/tile-3.ppm' "
              "--progress-file '/out dir/tile-3.progress.json'");
    // The four different window values would expose swapped bounds; a given thread count appends
    // --threads, which nullopt above leaves out.
    EXPECT_EQ(format_tile_command("tavelorn-raytracer", "/s.cfg", {0, 1, 2, 3}, "/t.ppm",
                                  "/t.json", 4),
              "tavelorn-raytracer /s.cfg --x-start 0 --x-end 1 --y-start 2 --y-end 3 "
              "-o /t.ppm --progress-file /t.json --threads 4");
}

}  // namespace
}  // namespace tavelorn
