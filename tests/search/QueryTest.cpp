/*
 * Runs searches over a small index and checks the lists that come back: which rows match, their
 * order, how they show folders and how an earlier list is narrowed. The fixture writes 14 rows
 * through one connection and searches them through a Searcher of its own, mostly by way of Find,
 * which reduces a list to its names. Other tests check that lists live on without the index, that
 * odd search text is only ever looked for, and what the timings file holds after a search. One
 * test does without the fixture and narrows a list of 100,000 rows on several threads.
 */
#include "image/SearchImageBuilder.h"
#include "index/IndexDatabase.h"
#include "indexer/FileType.h"
#include "query/QueryParser.h"
#include "search/Searcher.h"
#include "support/FileBytes.h"
#include "support/ResultLists.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// A small index: two roots, folders with full paths, files with bare names.
class QueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_writer.Open(m_dir / "index.db"), 1);
        m_writer.Execute("BEGIN TRANSACTION");
        // Parent 0 makes a row a root. This one and "/home" are two of the 14 rows, which leaves
        // 12 for a search that takes everything.
        const std::int64_t root = m_writer.InsertRow(0, "/", 0, 0, nullptr);
        const std::int64_t docs = m_writer.InsertRow(root, "/docs", 0, 0, nullptr);
        m_writer.InsertRow(docs, "notes.txt", 10, FILETYPE_DOCUMENT, nullptr);
        m_writer.InsertRow(docs, "notes.txt.bak", 11, FILETYPE_OTHER, nullptr);
        m_writer.InsertRow(docs, "don't panic.pdf", 12, FILETYPE_DOCUMENT, nullptr);
        m_writer.InsertRow(docs, "README", 13, FILETYPE_OTHER, nullptr);
        const std::int64_t sub = m_writer.InsertRow(docs, "/docs/sub", 0, 0, nullptr);
        m_writer.InsertRow(sub, "abc.exe", 14, FILETYPE_PROGRAM, nullptr);
        m_writer.InsertRow(sub, "a?c.zip", 15, FILETYPE_ARCHIVE, nullptr);
        m_writer.InsertRow(sub, "100%.txt", 16, FILETYPE_DOCUMENT, nullptr);
        m_writer.InsertRow(sub, "Été.ogg", 17, FILETYPE_MUSIC, nullptr);
        // Belongs to "/docs" but comes after the files of "/docs/sub", so a folder's rows are not
        // one unbroken run in the table.
        m_writer.InsertRow(docs, "later.png", 18, FILETYPE_IMAGE, nullptr);
        const std::int64_t home = m_writer.InsertRow(0, "/home", 0, 0, nullptr);
        m_writer.InsertRow(home, "top.txt", 19, FILETYPE_DOCUMENT, nullptr);
        ASSERT_TRUE(m_writer.Execute("COMMIT"));
        m_db.SetTimingsPath(m_dir / "timings.txt");
    }

    // A failed search comes back as an empty vector, like one that found nothing, so tests that
    // check for failure call Query themselves.
    std::vector<std::string> Find(const std::string& text, int category = 0)
    {
        const auto results = Listed(m_db.Query(text, category));
        std::vector<std::string> names;
        if (results)
            for (std::size_t i = 0; i < results->size(); ++i)
                names.push_back(std::string(results->Name(i)));
        return names;
    }

    TempFolder m_dir;
    IndexDatabase m_writer;
    // Constructed before SetUp has written the index, so at that point it has only the path. It
    // needs m_dir declared above it.
    Searcher m_db{m_dir / "index.db"};
};

TEST_F(QueryTest, TextMatchesAnywhereInTheName)
{
    // Text is not tied to either end of the name, which is why "*.txt" also takes "notes.txt.bak".
    const struct {
        const char* text;
        Names expected;
    } cases[] = {
        {"", {"docs", "notes.txt", "notes.txt.bak", "don't panic.pdf", "README", "sub", "abc.exe",
              "a?c.zip", "100%.txt", "Été.ogg", "later.png", "top.txt"}},
        {"*.txt", {"notes.txt", "notes.txt.bak", "100%.txt", "top.txt"}},
        {"n*s", {"notes.txt", "notes.txt.bak"}},
        {"a_c", {"abc.exe", "a?c.zip"}},          // '_' is any one character
        {"a?c", {"a?c.zip"}},                     // '?' is only itself
        {"0%.", {"100%.txt"}},                    // '%' is any run, so no literal percent
        {"don't", {"don't panic.pdf"}},           // a quote is matched as typed
        {"readme", {"README"}},                   // letters fold case
        {"ÉTÉ", {"Été.ogg"}},                     // beyond A–Z too
        {"Été", {"Été.ogg"}},
        {"nothing like this", {}},
    };
    for (const auto& c : cases) {
        Names names = Find(c.text);
        Names expected = c.expected;
        // Only the set of names counts here; the tests that compare with Names directly check the
        // order as well.
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << "text: " << c.text;
    }
}

TEST_F(QueryTest, FolderRowsMatchAndShowTheirOwnNameAndRootsAreNeverFound)
{
    auto results = Listed(m_db.Query("docs", 0));
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 1u) << "/docs/sub does not hold 'docs' in its own name";
    EXPECT_EQ(results->Name(0), "docs");
    EXPECT_EQ(results->Folder(0), "/");
    EXPECT_EQ(results->FullPath(0), "/docs");
    EXPECT_EQ(results->Type(0), FILETYPE_FOLDER);

    results = Listed(m_db.Query("sub", 0));
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 1u);
    EXPECT_EQ(results->Name(0), "sub");
    EXPECT_EQ(results->Folder(0), "/docs");
    EXPECT_EQ(results->FullPath(0), "/docs/sub");

    EXPECT_EQ(Find("/"), Names{}) << "no own name holds a '/'";
    // The searched path is the folder's path and the file's name joined, and "é" finds "É" in it
    // just as in a plain name.
    EXPECT_EQ(Find("path:docs/sub/é"), Names{"Été.ogg"}) << "a path's last part in the name that follows";
    EXPECT_EQ(Find("path:docs/sub/x"), Names{});
    EXPECT_EQ(Find("docs/s"), Names{});
    EXPECT_EQ(Find("docs", FILETYPE_DOCUMENT), Names{}) << "folders only under all files";
    EXPECT_EQ(Find("home"), Names{}) << "the root /home has no parent row";
}

TEST_F(QueryTest, CategoryFiltersOnTheTypeCode)
{
    EXPECT_EQ(Find("", FILETYPE_PROGRAM), Names{"abc.exe"});
    EXPECT_EQ(Find("", FILETYPE_ARCHIVE), Names{"a?c.zip"});
    EXPECT_EQ(Find("", FILETYPE_MUSIC), Names{"Été.ogg"});
    // "notes.txt.bak" holds the text too but has the type FILETYPE_OTHER. The names are expected
    // in table order.
    EXPECT_EQ(Find("txt", FILETYPE_DOCUMENT), (Names{"notes.txt", "100%.txt", "top.txt"}));
    EXPECT_EQ(Find("", 77), Names{}) << "a category without rows is an empty list";
}

TEST_F(QueryTest, NarrowingKeepsTheEarlierRowsTheNewQueryTakesInTheirOrder)
{
    // Both lists must be made before the new row goes in, or it would belong to them.
    const auto all = Listed(m_db.Query("", 0));
    const auto notes = Listed(m_db.Query("notes", 0));
    ASSERT_TRUE(all && notes);
    // A row added since is not among what the earlier searches found.
    m_writer.InsertRow(1, "notes-2.txt", 20, FILETYPE_DOCUMENT, nullptr);

    const auto names = [](const ResultList& list) {
        Names found;
        for (std::size_t i = 0; i < list.size(); ++i)
            found.emplace_back(list.Name(i));
        return found;
    };
    // The new query is applied by itself to the rows of the earlier list. From the "notes" list,
    // "!bak" leaves one row, and "zip" leaves none although the index holds "a?c.zip". The
    // pointers refer to lists that `all` and `notes` own throughout the loop.
    const struct {
        const ResultList* previous;
        const char* text;
        int category;
        Names expected;
    } cases[] = {
        {all.get(), "txt", 0, {"notes.txt", "notes.txt.bak", "100%.txt", "top.txt"}},
        {all.get(), "ext:txt", 0, {"notes.txt", "100%.txt", "top.txt"}},
        {all.get(), "t", FILETYPE_DOCUMENT, {"notes.txt", "don't panic.pdf", "100%.txt", "top.txt"}},
        {all.get(), "path:sub é", 0, {"Été.ogg"}},
        {notes.get(), "txt", 0, {"notes.txt", "notes.txt.bak"}},
        {notes.get(), "notes", 0, {"notes.txt", "notes.txt.bak"}},
        {notes.get(), "!bak", 0, {"notes.txt"}},
        {notes.get(), "zip", 0, {}},
    };
    for (const auto& c : cases) {
        const auto narrowed = Listed(m_db.Narrow(*c.previous, c.text, c.category));
        ASSERT_TRUE(narrowed) << c.text;
        EXPECT_EQ(names(*narrowed), c.expected) << c.text;
        // What the words matched still shows in bold.
        if (!narrowed->empty() && std::string(c.text) == "txt") {
            // The empty search behind `all` had no words to mark, so for that list the spans can
            // only come from the narrowing query.
            EXPECT_FALSE(narrowed->Highlights(0).empty());
        }
    }
    EXPECT_EQ(Find("notes").size(), 3u) << "a new search finds the row added since";

    // A query that cannot be read fails here with the same code as in a full search, and does not
    // return the earlier list unchanged.
    const auto bad = m_db.Narrow(*all, "size:>lots", 0);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.Code(), ErrorCode::BadQuery);
}

TEST(NarrowTest, ALongListNarrowsAlikeOnSeveralThreads)
{
    SearchImageBuilder builder;
    const std::string_view folderPath = "/data";
    // The folder's index is not put into `rows`, so the list holds files only.
    const std::uint32_t folder = builder.Add(1, SearchImageBuilder::kNoRow, &folderPath, FILETYPE_FOLDER, 0, 0);
    std::vector<std::uint32_t> rows;
    for (int i = 0; i < 100000; ++i) {
        // Multiples of 3 are drafts and odd numbers are texts: 9 gives "Draft 9.txt" and 6 gives
        // "Draft 6.pdf".
        const std::string name = (i % 3 == 0 ? "Draft " : "final ") + std::to_string(i) + (i % 2 ? ".txt" : ".pdf");
        const std::string_view view = name;
        rows.push_back(builder.Add(2 + i, folder, &view, i % 2 ? FILETYPE_DOCUMENT : FILETYPE_OTHER, i, 0));
    }
    const ResultList all(*builder.Build(), std::move(rows));
    // The query has no dates and no "~", so the moment and the home folder can stay empty.
    const auto parsed = ParseQuery("draft ext:txt", QueryContext{0, {}});
    ASSERT_TRUE(parsed);
    const auto query = QueryEvaluator::Compile(parsed->root, 0);
    ASSERT_TRUE(query);
    // The result on one thread is the measure for the runs on two and four.
    const auto alone = Listed(all.Narrowed(*query, 1));
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->size(), 16667u); // odd multiples of 3 below 100,000
    for (const unsigned threads : {2u, 4u}) {
        const auto narrowed = Listed(all.Narrowed(*query, threads));
        ASSERT_TRUE(narrowed);
        ASSERT_EQ(narrowed->size(), alone->size());
        // Steps of 997 compare 17 rows, the last at 15952, so a part joined in the wrong order
        // would show without comparing every path.
        for (std::size_t i = 0; i < alone->size(); i += 997)
            EXPECT_EQ(narrowed->FullPath(i), alone->FullPath(i));
        // The last row, at 16666, lies beyond the samples and shows that the end of the list is
        // there as well.
        EXPECT_EQ(narrowed->FullPath(narrowed->size() - 1), "/data/Draft 99999.txt");
    }
}

TEST_F(QueryTest, ResultsCarryTheRowAndShareTheirFolder)
{
    auto results = Listed(m_db.Query("notes", 0));
    ASSERT_TRUE(results);
    ASSERT_EQ(results->size(), 2u);
    EXPECT_EQ(results->Folder(0), "/docs");
    EXPECT_EQ(results->Size(0), 10);
    EXPECT_EQ(results->Type(0), FILETYPE_DOCUMENT);
    EXPECT_EQ(results->FullPath(0), "/docs/notes.txt");
    // Compares the addresses and not the text: equal paths in two separate copies would fail.
    EXPECT_EQ(results->Folder(0).data(), results->Folder(1).data()) << "one copy of the folder's path";
}

TEST_F(QueryTest, ListsOutliveLaterSearchesAndTheConnection)
{
    auto first = Listed(m_db.Query("txt", 0));
    auto second = Listed(m_db.Query("exe", 0));
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.get(), second.get());
    // With the file gone, whatever the lists still answer must come from what they hold
    // themselves.
    std::filesystem::remove(m_dir / "index.db");

    ASSERT_EQ(first->size(), 4u);
    EXPECT_EQ(first->Name(0), "notes.txt");
    // The fourth match is "top.txt", the one file under the second root.
    EXPECT_EQ(first->Folder(3), "/home");
    ASSERT_EQ(second->size(), 1u);
    EXPECT_EQ(second->Folder(0), "/docs/sub");
    EXPECT_EQ(m_db.Query("", 0).Code(), ErrorCode::NotFound) << "no index, no list";
}

TEST_F(QueryTest, SearchTextNeverChangesTheStatement)
{
    // Each text is something to look for, so the search must succeed and find nothing; an error
    // would mean that part of it had been read as SQL.
    const char* hostile[] = {
        "'; DROP TABLE files; --",
        "' OR 1=1 --",
        "x' UNION SELECT sql, sql, 1, 1, 1 FROM sqlite_master --",
        "\"; DELETE FROM files; \"",
        "'''",
        "%q %s %d %n \\ \" ` ; -- /* */",
    };
    for (const char* text : hostile) {
        auto results = Listed(m_db.Query(text, 0));
        ASSERT_TRUE(results) << text;
        EXPECT_TRUE(results->empty()) << text;
    }
    // All 14 rows less the two roots.
    EXPECT_EQ(Find("").size(), 12u) << "every row still there";

    // Each of these stands for itself inside the pattern: found only in a
    // name that holds it.
    m_writer.Execute("BEGIN TRANSACTION");
    m_writer.InsertRow(2, "it's a \"b\"; --x \\y.txt", 1, 1, nullptr);
    m_writer.Execute("COMMIT");
    EXPECT_EQ(Find(R"("'s a \"b\"; --x \\y")"), Names{"it's a \"b\"; --x \\y.txt"}) << "quoted, with escapes";
    EXPECT_EQ(Find("'s"), Names{"it's a \"b\"; --x \\y.txt"});
    EXPECT_EQ(Find("--x"), Names{"it's a \"b\"; --x \\y.txt"});
}

// "timer: NAME (ID), elapsed: MS, count: N\r" with MS replaced by "#".
std::string WithoutMilliseconds(std::string line)
{
    const auto at = line.find("elapsed: ");
    const auto end = line.find(',', at);
    // "elapsed: " is nine characters long, so the replaced part runs from just behind it to the
    // next comma: "elapsed: 12, count: 4" becomes "elapsed: #, count: 4". The line must hold both
    // marks.
    return line.replace(at + 9, end - at - 9, "#");
}

TEST_F(QueryTest, EveryCompletedSearchRewritesTheTimingsFile)
{
    ASSERT_TRUE(m_db.Query("txt", 0));
    std::vector<std::string> lines = FileLines(m_dir / "timings.txt");
    ASSERT_EQ(lines.size(), 3u);
    // Four rows match, and a fifth step reports that there are no more, so this count is one above
    // that of ProcessRow.
    EXPECT_EQ(WithoutMilliseconds(lines[0]), "timer: sqlite3_step (3), elapsed: #, count: 5\r");
    EXPECT_EQ(WithoutMilliseconds(lines[1]), "timer: ProcessRow (2), elapsed: #, count: 4\r");
    EXPECT_EQ(WithoutMilliseconds(lines[2]), "timer: Query total (1), elapsed: #, count: 1\r");

    ASSERT_TRUE(m_db.Query("no such name", 0));
    lines = FileLines(m_dir / "timings.txt");
    // Still three lines, and the counts below start again from nothing: each search replaces the
    // file and does not add to it.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(WithoutMilliseconds(lines[0]), "timer: sqlite3_step (3), elapsed: #, count: 1\r");
    // Compared with its milliseconds left in, since a step that never ran has measured exactly 0.
    EXPECT_EQ(lines[1], "timer: ProcessRow (2), elapsed: 0, count: 0\r");

    // A search that cannot run leaves the file of the last completed one.
    m_writer.Close();
    std::filesystem::remove(m_dir / "index.db");
    EXPECT_FALSE(m_db.Query("txt", 0));
    // The lines are compared whole, milliseconds included, so even a rewrite with the same counts
    // would most likely show.
    EXPECT_EQ(FileLines(m_dir / "timings.txt"), lines);
}

TEST_F(QueryTest, UnwritableTimingsFileIsSkipped)
{
    // The folders do not exist, so the file cannot be created; the search must still deliver its
    // four rows.
    m_db.SetTimingsPath(m_dir / "no/such/folder/timings.txt");
    auto results = Listed(m_db.Query("txt", 0));
    ASSERT_TRUE(results);
    EXPECT_EQ(results->size(), 4u);
}

} // namespace
