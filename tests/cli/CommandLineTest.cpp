/*
 * Checks how lumidex-cli's arguments are parsed, mostly through tables that pair an argument list
 * with the fields or the error it should give. Every test goes through Parse, which puts a program
 * name in front as main would receive it. An accepted line must leave the error empty before its
 * fields count, while a rejected one is judged by how its message starts.
 */
#include "cli/CommandLine.h"
#include "indexer/FileType.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Command = CommandLine::Command;
using Args = std::vector<std::string>;

// The array has no closing null pointer, unlike main's argv, so the parser must go by the count.
// Some tests read the result after a temporary `args` is gone, so a CommandLine has to own its
// text.
CommandLine Parse(const Args& args)
{
    std::vector<const char*> argv{"lumidex-cli"};
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLineTest, ReadsSearchOptionsInAnyOrder)
{
    // An option's value may follow as its own argument or after '=', and options may stand on
    // either side of the text. A repeated --category replaces the earlier one: programs then
    // images gives images. Leaving it out and giving `all` both come out as 0. A lone "-" is text,
    // and so is "-rf" once "--" has ended the options.
    const struct {
        Args args;
        std::string text;
        int category;
        std::string db;
        bool nul;
    } cases[] = {
        {{"search", "report"}, "report", 0, "", false},
        {{"search", "--category", "documents", "report"}, "report", FILETYPE_DOCUMENT, "", false},
        {{"search", "report", "--category=music", "-0"}, "report", FILETYPE_MUSIC, "", true},
        {{"search", "--db", "x.db", "--null", "a b"}, "a b", 0, "x.db", true},
        {{"search", "--db=x.db", "--category=archives", ""}, "", FILETYPE_ARCHIVE, "x.db", false},
        {{"search", "--category", "programs", "--category", "images", "x"}, "x", FILETYPE_IMAGE, "", false},
        {{"search", "--category", "all", "x"}, "x", 0, "", false},
        {{"search", "--", "-rf"}, "-rf", 0, "", false},
        {{"search", "-0", "--", "--help"}, "--help", 0, "", true},
        {{"search", "-"}, "-", 0, "", false},
        {{"search", "tax", "2023", "--category=documents", "ext:pdf"}, "tax 2023 ext:pdf", FILETYPE_DOCUMENT, "",
         false}, // several words are one query
    };
    for (const auto& c : cases) {
        const CommandLine line = Parse(c.args);
        // The last argument names the failing row, so a row here needs at least one.
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(line.error, "");
        EXPECT_EQ(line.command, Command::Search);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(line.category, c.category);
        EXPECT_EQ(line.databasePath, c.db);
        EXPECT_EQ(line.nulSeparated, c.nul);
    }
}

TEST(CommandLineTest, ReadsIndexRoots)
{
    // Once --root has been given, loose words are roots too: `--root a b c` gives three, in order,
    // whereas a loose word without it is an error (see RejectsUnusableArguments). With no root
    // named the list stays empty; the parser fills in no default. "--" lets a root begin with a
    // dash.
    const struct {
        Args args;
        Args roots;
        std::string db;
    } cases[] = {
        {{"index"}, {}, ""},
        {{"index", "--db", "new.db"}, {}, "new.db"},
        {{"index", "--root", "/a"}, {"/a"}, ""},
        {{"index", "--root=/a", "--root", "b", "--db=x"}, {"/a", "b"}, "x"},
        {{"index", "--root", "a", "b", "c", "--db", "x"}, {"a", "b", "c"}, "x"},
        {{"index", "--root", "a", "--", "-odd"}, {"a", "-odd"}, ""},
    };
    for (const auto& c : cases) {
        const CommandLine line = Parse(c.args);
        EXPECT_EQ(line.error, "");
        EXPECT_EQ(line.command, Command::Index);
        EXPECT_EQ(line.roots, c.roots);
        EXPECT_EQ(line.databasePath, c.db);
    }
}

TEST(CommandLineTest, ReadsWhatAnIndexRunLeavesOutAndWhetherTheSettingsApply)
{
    const CommandLine line = Parse({"index", "--exclude", "node_modules", "--settings", "--exclude=/home/a/build",
                                    "--db", "x.db", "--exclude", "*.o"});
    EXPECT_EQ(line.error, "");
    // Unlike --category, a repeated --exclude adds to the list, in the order given and whatever
    // options stand between.
    EXPECT_EQ(line.excluded, (Args{"node_modules", "/home/a/build", "*.o"}));
    EXPECT_TRUE(line.useSettings);
    EXPECT_FALSE(Parse({"index"}).useSettings);
    EXPECT_TRUE(Parse({"index"}).excluded.empty());
}

TEST(CommandLineTest, HelpAndVersionWinAnywhereBeforeDoubleDash)
{
    EXPECT_EQ(Parse({"--help"}).command, Command::Help);
    EXPECT_EQ(Parse({"--version"}).command, Command::Version);
    // An unknown option ahead of --help does not turn the line into an error.
    EXPECT_EQ(Parse({"search", "--bogus", "--help"}).command, Command::Help);
    // Of the two, the one that comes first wins.
    EXPECT_EQ(Parse({"index", "--version", "--help"}).command, Command::Version);
    EXPECT_EQ(Parse({"search", "--", "--help"}).command, Command::Search);
}

TEST(CommandLineTest, RejectsUnusableArguments)
{
    // Category names are matched by case, so `Documents` fails where `documents` passes. An option
    // belongs to its command: `-0` is refused for index and `--settings` for search. A longer name
    // is not cut down to a known one, so `--dbx` is no `--db` with a value, and an unknown option
    // is reported without its "=1".
    const struct {
        Args args;
        std::string error;
    } cases[] = {
        {{}, "missing command"},
        {{"find", "x"}, "unknown command 'find'"},
        {{"-x"}, "invalid option -- 'x'"},
        {{"search"}, "missing search text"},
        {{"search", "--category", "videos", "x"}, "invalid category 'videos'"},
        {{"search", "--category=Documents", "x"}, "invalid category 'Documents'"},
        {{"search", "x", "--category"}, "option '--category' requires an argument"},
        {{"search", "x", "--db"}, "option '--db' requires a non-empty argument"},
        {{"search", "--db=", "x"}, "option '--db' requires a non-empty argument"},
        {{"search", "--frobnicate=1", "x"}, "unrecognized option '--frobnicate'"},
        {{"search", "-00", "x"}, "invalid option -- '0'"},
        {{"search", "--dbx", "x"}, "unrecognized option '--dbx'"},
        {{"index", "/home"}, "extra operand '/home'"},
        {{"index", "--root"}, "option '--root' requires a non-empty argument"},
        {{"index", "--root", "a", ""}, "empty folder name"},
        {{"index", "-0"}, "invalid option -- '0'"},
        {{"index", "--exclude"}, "option '--exclude' requires a non-empty argument"},
        {{"index", "--exclude="}, "option '--exclude' requires a non-empty argument"},
        {{"search", "--settings", "x"}, "unrecognized option '--settings'"},
    };
    for (const auto& c : cases) {
        const CommandLine line = Parse(c.args);
        // A line wrongly accepted has an empty error and fails here too. An expected text must not
        // be empty, since every message would start with it.
        EXPECT_TRUE(line.error.starts_with(c.error)) << "got '" << line.error << "', expected '" << c.error << "'";
    }
}

TEST(CommandLineTest, ReadsRankAndLimit)
{
    // A limit of 0 is what a line without --limit gives; since `--limit=0` is refused, the two
    // cannot be confused. The value must be a number throughout, so `5x` fails rather than being
    // read as 5, and the long run of nines is beyond 64 bits and must be refused, not wrapped or
    // clamped.
    const struct {
        Args args;
        bool rank;
        std::size_t limit;
        std::string error;
    } cases[] = {
        {{"search", "report"}, false, 0, ""},
        {{"search", "--rank", "report"}, true, 0, ""},
        {{"search", "report", "--limit=5", "--rank"}, true, 5, ""},
        {{"search", "--limit", "20", "report"}, false, 20, ""},
        {{"search", "--", "--rank"}, false, 0, ""}, // a word to search for
        {{"search", "--limit=0", "x"}, false, 0, "invalid limit '0'"},
        {{"search", "--limit=-3", "x"}, false, 0, "invalid limit '-3'"},
        {{"search", "--limit=5x", "x"}, false, 0, "invalid limit '5x'"},
        {{"search", "--limit=99999999999999999999999", "x"}, false, 0, "invalid limit"},
        {{"search", "x", "--limit"}, false, 0, "option '--limit' requires a non-empty argument"},
        {{"search", "--ranked", "x"}, false, 0, "unrecognized option '--ranked'"},
        {{"index", "--rank"}, false, 0, "unrecognized option '--rank'"},
        {{"search", "--rank", "--sort=name", "x"}, false, 0, "options '--rank' and '--sort' cannot be used together"},
    };
    for (const auto& c : cases) {
        const CommandLine line = Parse(c.args);
        // The argument after the command names the row, so each row needs at least two.
        SCOPED_TRACE(c.args[1]);
        if (!c.error.empty()) {
            EXPECT_TRUE(line.error.starts_with(c.error)) << line.error;
            // The rank and limit of a rejected row are not compared; the values in the table only
            // fill their columns.
            continue;
        }
        EXPECT_EQ(line.error, "");
        EXPECT_EQ(line.rank, c.rank);
        EXPECT_EQ(line.limit, c.limit);
    }
}

} // namespace
