/*
 * Runs the built lumidex-cli against small indexes and checks its exit status, its output and its
 * messages. The indexes are filled row by row through IndexDatabase, or made by the program's own
 * index command from files with set sizes and times. Across the tests a search ends with 0 when
 * something matched, 1 when nothing did and 2 when it could not be done. Results pass through
 * Split where order does not matter and through InOrder where it does. The first test runs no
 * program and asks a ResultList directly for its paths.
 */
#include "CliRunner.h"
#include "cli/SearchCommand.h"
#include "image/SearchImageBuilder.h"
#include "index/IndexDatabase.h"
#include "indexer/FileType.h"
#include "search/ResultList.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <iterator>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Cuts `bytes` after each separator and sorts the pieces, so callers compare them with a list
// written in byte order. Each piece must end with the separator: "b\na\n" gives {a, b}, while
// "a\nb" leaves `start` at 2 of 3 bytes and fails the check.
Lines Split(const std::string& bytes, char separator)
{
    Lines lines;
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = bytes.find(separator, start)) != std::string::npos; start = end + 1)
        lines.push_back(bytes.substr(start, end - start));
    EXPECT_EQ(start, bytes.size()) << "output does not end with its separator";
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(SearchCommandTest, JoinsFolderAndNameWithOneSlash)
{
    const struct {
        const char* folder;
        const char* name;
        int type;
        const char* full;
    } cases[] = {
        {"/home/ann", "notes.txt", FILETYPE_DOCUMENT, "/home/ann/notes.txt"},
        {"/", "vmlinuz", FILETYPE_OTHER, "/vmlinuz"},
        {"/", "/etc", FILETYPE_FOLDER, "/etc"},               // a folder row is its own full path
        {"/home", "/home/ann", FILETYPE_FOLDER, "/home/ann"},
    };
    for (const auto& c : cases) {
        SearchImageBuilder builder;
        const std::string_view folder = c.folder;
        const std::string_view name = c.name;
        // The folder is added first because the row below it names its parent by the value this
        // call returns. Names are passed by pointer, hence the named string_views above.
        const std::uint32_t parent = builder.Add(1, SearchImageBuilder::kNoRow, &folder, FILETYPE_FOLDER, 0, 0);
        const std::uint32_t row = builder.Add(2, parent, &name, c.type, 0, 0);
        const ResultList list(*builder.Build(), {row});
        EXPECT_EQ(list.FullPath(0), c.full);
    }
}

// An index with the names a terminal must be protected from, under two
// roots, one of them "/".
class SearchProgramTest : public ::testing::Test {
protected:
    // A parent goes in before its children, which need the id InsertRow returns for it; 0 as
    // parent makes a root. Folder rows carry their full path and files only their own name. The
    // files' sizes run from 1 to 8, so a size filter can tell them apart.
    void SetUp() override
    {
        IndexDatabase db;
        ASSERT_EQ(db.Open(m_db), 1);
        db.Execute("BEGIN TRANSACTION");
        const std::int64_t r = db.InsertRow(0, "/r", 0, 0, nullptr);
        const std::int64_t docs = db.InsertRow(r, "/r/docs", 0, 0, nullptr);
        db.InsertRow(docs, "notes.txt", 1, FILETYPE_DOCUMENT, nullptr);
        db.InsertRow(docs, "line\nbreak.txt", 2, FILETYPE_DOCUMENT, nullptr);
        db.InsertRow(docs, "\x1b[2Jclear", 3, FILETYPE_OTHER, nullptr);
        db.InsertRow(docs, "bad\xff.bin", 4, FILETYPE_OTHER, nullptr);
        db.InsertRow(docs, "-rf", 5, FILETYPE_OTHER, nullptr);
        db.InsertRow(docs, "it's \"quoted\".mp3", 6, FILETYPE_MUSIC, nullptr);
        const std::int64_t sub = db.InsertRow(docs, "/r/docs/sub", 0, 0, nullptr);
        db.InsertRow(sub, "song.ogg", 7, FILETYPE_MUSIC, nullptr);
        const std::int64_t slash = db.InsertRow(0, "/", 0, 0, nullptr);
        db.InsertRow(slash, "vmlinuz", 8, FILETYPE_OTHER, nullptr);
        db.InsertRow(slash, "/etc", 0, 0, nullptr);
        ASSERT_TRUE(db.Execute("COMMIT"));
    }

    // Declared before `m_db`, whose initializer uses it.
    TempFolder m_dir;
    const std::string m_db = m_dir / "fixture.db";
};

TEST_F(SearchProgramTest, PrintsEveryMatchAsItsFullPath)
{
    // NUL separators keep the name with a line break in one piece. The empty query matches all
    // rows but the two roots, so the 13 rows inserted give 11 paths.
    const CliRun all = RunCli({"search", "--db", m_db, "-0", ""});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.err, "");
    EXPECT_EQ(Split(all.out, '\0'), (Lines{"/etc", "/r/docs", "/r/docs/\x1b[2Jclear", "/r/docs/-rf",
                                           "/r/docs/bad\xff.bin", "/r/docs/it's \"quoted\".mp3",
                                           "/r/docs/line\nbreak.txt", "/r/docs/notes.txt", "/r/docs/sub",
                                           "/r/docs/sub/song.ogg", "/vmlinuz"}));

    // "NOTES" shows that case is ignored, and "n*s.t_t" that '*' stands for a run of characters
    // and '_' for one. "path:docs/s" alone would also find the folder /r/docs/sub, which
    // "!folder:" drops. With "size:>=7" the mp3 of 6 bytes falls out and the ogg of 7 stays.
    const struct {
        std::vector<std::string> args;
        Lines lines;
    } cases[] = {
        {{"NOTES"}, {"/r/docs/notes.txt"}},
        {{"--", "-rf"}, {"/r/docs/-rf"}},
        {{"it's"}, {"/r/docs/it's \"quoted\".mp3"}},
        {{"--category", "music", ""}, {"/r/docs/it's \"quoted\".mp3", "/r/docs/sub/song.ogg"}},
        {{"n*s.t_t"}, {"/r/docs/notes.txt"}},
        {{"sub"}, {"/r/docs/sub"}}, // a folder row matches on its path, its files on their names
        {{"path:docs/s", "!folder:"}, {"/r/docs/sub/song.ogg"}}, // several arguments are one query
        {{"ext:mp3;ogg size:>=7"}, {"/r/docs/sub/song.ogg"}},
    };
    for (const auto& c : cases) {
        // The case's arguments come after --db, so a "--" among them ends the options only once
        // the index has been named.
        std::vector<std::string> args{"search", "--db", m_db};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 0) << c.args.back();
        EXPECT_EQ(Split(run.out, '\n'), c.lines);
    }
}

TEST_F(SearchProgramTest, RankPrintsTheBestFirstAndLimitCutsTheList)
{
    // The limit cuts after ranking: the first two matches in table order are /r/docs and
    // notes.txt, but with --rank they are sub and song.ogg. The NUL-separated case gives its
    // length, 5 + 8 + 9 = 22 bytes, because a string made from the bare literal would end at the
    // first NUL.
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        // Names that start with the word, then one with a word that does,
        // then the rest; shorter paths first, the times being equal.
        {{"--rank", "s"},
         "/r/docs/sub\n/r/docs/sub/song.ogg\n/r/docs/it's \"quoted\".mp3\n/r/docs\n/r/docs/notes.txt\n"},
        {{"--rank", "--limit=2", "s"}, "/r/docs/sub\n/r/docs/sub/song.ogg\n"},
        {{"--limit", "2", "s"}, "/r/docs\n/r/docs/notes.txt\n"}, // without --rank, the first in table order
        {{"--rank", "--limit=3", "-0", ""}, std::string("/etc\0/r/docs\0/vmlinuz\0", 22)},
        {{"--limit=50", "song"}, "/r/docs/sub/song.ogg\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"search", "--db", m_db};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 0) << c.args.back();
        // Compared byte for byte, without Split, because the order is what is tested here.
        EXPECT_EQ(run.out, c.out) << c.args.front();
        EXPECT_EQ(run.err, "");
    }
    // Ranking and a limit do not change the status of a search that finds nothing.
    EXPECT_EQ(RunCli({"search", "--db", m_db, "--rank", "--limit=1", "no such name"}).status, 1);
}

TEST_F(SearchProgramTest, NothingFoundIsExitStatusOne)
{
    const CliRun run = RunCli({"search", "--db", m_db, "no such name"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // The empty query matches everything, so here the category alone leaves no row.
    EXPECT_EQ(RunCli({"search", "--db", m_db, "--category=programs", ""}).status, 1);
}

TEST_F(SearchProgramTest, EscapesControlsOnlyOnATerminal)
{
    // Standard output is a terminal here, so a line break or escape character in a name must
    // appear as visible text. The byte 0xff is expected to pass unchanged.
    const CliRun shown = RunCli({"search", "--db", m_db, ""}, OutputOnTerminal());
    EXPECT_EQ(shown.status, 0);
    for (const char* line : {"/r/docs/line\\nbreak.txt\n", "/r/docs/\\x1b[2Jclear\n", "/r/docs/bad\xff.bin\n"})
        EXPECT_NE(shown.out.find(line), std::string::npos) << line;
    // No raw escape character may remain anywhere in the output, not just in the lines looked for
    // above.
    EXPECT_EQ(shown.out.find('\x1b'), std::string::npos);
    // Through a pipe the name keeps its real line break, so that other programs receive the exact
    // path.
    EXPECT_NE(RunCli({"search", "--db", m_db, "break"}).out.find("line\nbreak"), std::string::npos);
}

TEST_F(SearchProgramTest, UsesTheWindowsIndexAndTimingsWithoutDb)
{
    // The child inherits this variable, so the default index is looked for in the test's folder
    // and not in the user's own data.
    const ScopedEnv data("XDG_DATA_HOME", (m_dir / "data").c_str());
    const CliRun missing = RunCli({"search", "notes"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("no index yet"), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("lumidex-cli index"), std::string::npos) << missing.err;
    // Opening a missing SQLite file can create it; a failed search must not leave an empty index
    // that later passes for a real one.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "data/Lumidex/Lumidex.db"));

    std::filesystem::create_directories(m_dir / "data/Lumidex");
    std::filesystem::copy_file(m_db, m_dir / "data/Lumidex/Lumidex.db");
    const CliRun found = RunCli({"search", "notes"});
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.out, "/r/docs/notes.txt\n");
    EXPECT_TRUE(std::filesystem::exists(m_dir / "data/Lumidex/timings.txt"));

    // A search of another file leaves the window's timings alone.
    std::filesystem::remove(m_dir / "data/Lumidex/timings.txt");
    EXPECT_EQ(RunCli({"search", "--db", m_db, "notes"}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(m_dir / "data/Lumidex/timings.txt"));
}

TEST_F(SearchProgramTest, AnIndexThatCannotBeSearchedIsExitStatusTwo)
{
    const std::string text = m_dir.WriteFile("text.db", "this is not a database, only text\n");
    const std::string index = FileBytes(m_db);
    // The first half keeps SQLite's header, so this file is still taken for a database and fails
    // as malformed, whereas text.db is refused as no database at all.
    const std::string truncated = m_dir.WriteFile("truncated.db", index.substr(0, index.size() / 2));
    const std::string foreign = m_dir / "foreign.db";
    {
        IndexDatabase other;
        ASSERT_EQ(other.Open(foreign), 1); // an index, but with another program's table in its place
        ASSERT_TRUE(other.Execute("DROP TABLE files; CREATE TABLE notes (text TEXT)"));
    }
    const std::string writeAhead = m_dir / "write-ahead.db";
    {
        IndexDatabase other;
        ASSERT_EQ(other.Open(writeAhead), 1);
        // Write-ahead mode is recorded in the database file, so it is still set when the program
        // opens it. Opening such a file normally makes -wal and -shm files beside it, which the
        // count of entries below would show.
        ASSERT_TRUE(other.Execute("PRAGMA journal_mode=WAL"));
    }
    const struct {
        std::string db;
        std::string message;
    } cases[] = {
        {m_dir / "missing.db", "no index at"},
        {text, "cannot open the index '" + text + "': file is not a database"},
        {m_dir.Path().string(), "is a folder"},
        {m_dir.WriteFile("empty.db"), "the file is empty, not an index"},
        {foreign, "it is not an index of Lumidex"},
        {truncated, "database disk image is malformed"},
        {writeAhead, "another program's database (in write-ahead mode), not an index of Lumidex"},
    };
    // Counted only after the cases are built, because building them writes empty.db. The count
    // covers what lies directly in the folder.
    const auto entries = [&] { return std::distance(std::filesystem::directory_iterator(m_dir.Path()), {}); };
    const auto entriesBefore = entries();
    for (const auto& c : cases) {
        // The missing file and the folder have no bytes to compare, so only regular files are
        // checked for being left unchanged.
        const bool file = std::filesystem::is_regular_file(c.db);
        std::string before;
        if (file)
            before = FileBytes(c.db);
        const CliRun run = RunCli({"search", "--db", c.db, "x"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        if (file) {
            EXPECT_EQ(FileBytes(c.db), before) << c.db << " is untouched";
        }
    }
    EXPECT_EQ(entries(), entriesBefore) << "no file made beside any of them";
}

TEST_F(SearchProgramTest, AQueryThatCannotBeReadIsExitStatusTwo)
{
    // The valid word "notes" does not save the query: one unreadable term fails it as a whole, and
    // the message names that term alone.
    const CliRun run = RunCli({"search", "--db", m_db, "notes", "size:abc"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "lumidex-cli: size:abc: expected a size such as 10m, >1g or 4k..1m\n");
    // The offset counts within the pattern, not the whole term: 1 is the place just after the lone
    // "(".
    const CliRun regex = RunCli({"search", "--db", m_db, "regex:("});
    EXPECT_EQ(regex.status, 2);
    EXPECT_EQ(regex.err, "lumidex-cli: regex:(: missing closing parenthesis at offset 1\n");
}

// The lines of `output`, in the order printed.
Lines InOrder(const std::string& output)
{
    // Unlike Split, this accepts a last line without a line break, and it would cut a name holding
    // one in two.
    Lines lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Sorted, reversed, cut short and with each row's size and time: the ten
// newest PDFs, say, from a tree indexed for the test.
TEST(SearchProgramOrderTest, SortsReversesLimitsAndTellsSizesAndTimes)
{
    // The child inherits the zone, so the times that -l prints match the expected ones on a
    // machine in any zone.
    const ScopedEnv utc("TZ", "UTC0");
    TempFolder dir;
    const struct {
        const char* path;
        std::size_t size;
        std::time_t modified;
    } files[] = {
        {"tree/a10.txt", 10, 1704164645}, // 2024-01-02T03:04:05
        {"tree/a2.txt", 30, 1706754600},  // 2024-02-01T02:30:00
        {"tree/c.log", 20, 1712000000},
        {"tree/sub/d.TXT", 5, 1714780800}, // 2024-05-04T00:00:00
    };
    for (const auto& file : files) {
        const std::string path = dir.WriteFile(file.path, std::string(file.size, 'x'));
        // Set after the file is written, since writing would move the modification time to now.
        const timespec times[2] = {{file.modified, 0}, {file.modified, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // Symbolic links are resolved first and both the root and the expected paths are built from
    // the result, so a link on the way to the temporary folder cannot make them differ.
    const std::string tree = std::filesystem::canonical(dir / "tree").string();
    const std::string db = dir / "tree.db";
    ASSERT_EQ(RunCli({"index", "--root", tree, "--db", db}).status, 0);

    // "ext:txt" also takes d.TXT and leaves out c.log. By time the order is a10, a2, d; reversed
    // and then cut to two it is d, a2, whereas cutting before reversing would give a2, a10. Sizes
    // are right-aligned in 12 columns.
    const CliRun newest = RunCli({"search", "--db", db, "--sort=modified", "--reverse", "--limit=2", "-l", "ext:txt"});
    EXPECT_EQ(newest.status, 0) << newest.err;
    EXPECT_EQ(InOrder(newest.out), (Lines{"           5 2024-05-04T00:00:00 " + tree + "/sub/d.TXT",
                                              "          30 2024-02-01T02:30:00 " + tree + "/a2.txt"}));
    // By name, a2 comes before a10 because 2 is less than 10, although byte order would put '1'
    // first. By size the order is 5, 10, 30. By folder, a2.txt and a10.txt share one, and a2.txt
    // must still come first.
    const struct {
        std::vector<std::string> order;
        Lines paths;
    } cases[] = {
        {{"--sort=name"}, {tree + "/a2.txt", tree + "/a10.txt", tree + "/sub/d.TXT"}}, // as people count
        {{"--sort=name", "--reverse"}, {tree + "/sub/d.TXT", tree + "/a10.txt", tree + "/a2.txt"}},
        {{"--sort=size"}, {tree + "/sub/d.TXT", tree + "/a10.txt", tree + "/a2.txt"}},
        {{"--sort", "folder", "--limit", "1"}, {tree + "/a2.txt"}},
    };
    for (const auto& c : cases) {
        // The query stands before the options here, so this also checks that options are accepted
        // after it.
        std::vector<std::string> args{"search", "--db", db, "ext:txt"};
        args.insert(args.end(), c.order.begin(), c.order.end());
        EXPECT_EQ(InOrder(RunCli(args).out), c.paths) << c.order.front();
    }
    // An unknown sort key and a negative limit are errors, told apart by status 2 from a search
    // that finds nothing.
    EXPECT_EQ(RunCli({"search", "--db", db, "--sort=date", "x"}).status, 2);
    EXPECT_EQ(RunCli({"search", "--db", db, "--limit=-1", "x"}).status, 2);
}

TEST_F(SearchProgramTest, AFailedWriteIsExitStatusTwo)
{
    // The empty query does find rows, so a status of 0 would hide that none of them reached the
    // output.
    const CliRun run = RunCli({"search", "--db", m_db, ""}, OutputTo("/dev/full"));
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("write error: No space left on device"), std::string::npos) << run.err;
}

TEST(SearchOutputTest, PrintsLargeResultsWhole)
{
    TempFolder dir;
    const std::string path = dir / "big.db";
    // At about 80 bytes a line this makes some 2.4 MB of output, far more than a pipe holds at
    // once, so the program has to keep writing while the test reads.
    constexpr int kRows = 30000;
    {
        IndexDatabase db;
        ASSERT_EQ(db.Open(path), 1);
        // One transaction for all the rows; otherwise SQLite would commit each insert on its own,
        // which is much slower.
        db.Execute("BEGIN TRANSACTION");
        const std::int64_t root = db.InsertRow(0, "/big", 0, 0, nullptr);
        for (int i = 0; i < kRows; ++i)
            db.InsertRow(root, "file-" + std::to_string(i) + std::string(60, 'x') + ".txt", i, FILETYPE_DOCUMENT,
                         nullptr);
        ASSERT_TRUE(db.Execute("COMMIT"));
    }
    const CliRun run = RunCli({"search", "--db", path, "file-"});
    EXPECT_EQ(run.status, 0);
    const Lines lines = Split(run.out, '\n');
    // The root "/big" does not contain "file-", so the count is exactly that of the files.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRows));
    // The binary search relies on Split having sorted the lines.
    EXPECT_TRUE(std::binary_search(lines.begin(), lines.end(), "/big/file-29999" + std::string(60, 'x') + ".txt"));
}

TEST(CliProgramTest, AnswersHelpVersionAndUsageErrors)
{
    const CliRun help = RunCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: lumidex-cli index")) << help.out;
    EXPECT_NE(help.out.find("search [OPTION]... QUERY..."), std::string::npos);

    // --version is answered after a command name too, without asking for a query.
    const CliRun version = RunCli({"search", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "lumidex-cli (Lumidex) " LUMIDEX_VERSION_STRING "\n");

    // A usage error leaves standard output empty, so a script reading it never takes the message
    // for a path.
    const CliRun wrong = RunCli({"search", "--category=videos", "x"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_NE(wrong.err.find("lumidex-cli: invalid category 'videos'"), std::string::npos) << wrong.err;
    EXPECT_NE(wrong.err.find("Try 'lumidex-cli --help' for more information."), std::string::npos);
}

} // namespace
