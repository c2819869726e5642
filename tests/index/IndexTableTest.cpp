/*
 * Checks the class that changes a finished index in place: looking up rows by folder, numbering
 * new rows, leaving the plan of a search alone, and refusing files that are no index. MakeIndex
 * builds a small index through IndexDatabase, which is gone before IndexTable opens the file. The
 * tests then name rows by id, so they depend on the order of the inserts there.
 */
#include "index/IndexDatabase.h"
#include "index/IndexTable.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace {

// An index as a run leaves it: /r, /r/a, /r/a/x.txt, /r/a/b, /r/a/b/y.txt, /r/z.txt.
std::string MakeIndex(const TempFolder& folder)
{
    const std::string path = folder / "index.db";
    IndexDatabase db;
    EXPECT_EQ(db.Open(path), 1);
    db.Execute("BEGIN");
    const std::uint64_t time = 1;
    const std::int64_t root = db.InsertRow(0, "/r", 0, 0, &time);
    const std::int64_t a = db.InsertRow(root, "/r/a", 0, 0, &time);
    db.InsertRow(a, "x.txt", 5, 1, &time);
    const std::int64_t b = db.InsertRow(a, "/r/a/b", 0, 0, &time);
    db.InsertRow(b, "y.txt", 6, 1, &time);
    db.InsertRow(root, "z.txt", 7, 1, &time);
    db.Execute("COMMIT");
    return path;
}

std::vector<std::string> Names(const std::vector<IndexTable::Row>& rows)
{
    std::vector<std::string> names;
    for (const IndexTable::Row& row : rows)
        names.push_back(row.name);
    return names;
}

TEST(IndexTableTest, FindsRowsBelowAFolderFoldersFirst)
{
    TempFolder folder;
    IndexTable table;
    const auto opened = table.Open(MakeIndex(folder));
    ASSERT_TRUE(opened) << opened.Reason();
    EXPECT_TRUE(opened->added) << "the lookup of rows by parent is added once";

    std::vector<IndexTable::Row> rows;
    // Id 2 is /r/a. The rows are those at any depth below it, without the folder itself: x.txt,
    // /r/a/b and y.txt.
    ASSERT_TRUE(table.RowsBelow(2, rows));
    const std::vector<std::string> names = Names(rows);
    EXPECT_EQ(names.size(), 3u);
    // A name that is missing gives 3, the size of the list, so a position below 3 also proves the
    // name is there. Where x.txt stands is left open; what counts is that a folder comes before
    // its own content.
    const auto at = [&](const char* name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
    EXPECT_LT(at("/r/a/b"), at("y.txt"));
    EXPECT_LT(at("x.txt"), 3);
    ASSERT_TRUE(table.Children(1, rows));
    EXPECT_EQ(Names(rows), (std::vector<std::string>{"/r/a", "z.txt"}));
}

TEST(IndexTableTest, NeverGivesANewRowTheIdOfARemovedOne)
{
    TempFolder folder;
    IndexTable table;
    ASSERT_TRUE(table.Open(MakeIndex(folder)));
    ASSERT_TRUE(table.Begin());
    ASSERT_TRUE(table.Delete(6)); // the last row
    // SQLite's plain choice, the largest id present plus one, would be 6 again after the delete.
    // The table has to remember that 6 was given out.
    EXPECT_EQ(*table.Insert(1, "new.txt", 1, 1, 1), 7);
    EXPECT_EQ(*table.Insert(1, "next.txt", 1, 1, 1), 8);
    ASSERT_TRUE(table.Commit());
}

TEST(IndexTableTest, KeepsSearchesScanningInTableOrder)
{
    // The lookup by parent must not turn the search's join around: results
    // come in the order of the table.
    TempFolder folder;
    const std::string path = MakeIndex(folder);
    {
        IndexTable table;
        // The first open adds the lookup and closes again; the second must find it in the file.
        ASSERT_TRUE(table.Open(path));
    }
    {
        IndexTable again;
        const auto opened = again.Open(path);
        ASSERT_TRUE(opened);
        EXPECT_FALSE(opened->added) << "an index that has the lookup keeps it as it is";
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "EXPLAIN QUERY PLAN SELECT a.filename, b.filename FROM files AS a JOIN files AS b"
                                 " ON a.parent = b.id WHERE a.filename LIKE '%x%' AND a.type = 1",
                                 -1, &stmt, nullptr),
              SQLITE_OK);
    std::vector<std::string> plan;
    // Column 3 of EXPLAIN QUERY PLAN is the readable text of a step, after its id, its parent and
    // an unused column.
    while (sqlite3_step(stmt) == SQLITE_ROW)
        plan.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 3)));
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    ASSERT_EQ(plan.size(), 2u);
    // The scan of a must be the outer loop, with b fetched by its id for each row. Were b outer
    // and a found by parent, results would come grouped by folder.
    EXPECT_EQ(plan[0], "SCAN a");
    EXPECT_EQ(plan[1].rfind("SEARCH b USING INTEGER PRIMARY KEY", 0), 0u) << plan[1];
}

TEST(IndexTableTest, RefusesAFileThatIsNoIndexAndLeavesItAsItWas)
{
    TempFolder folder;
    // IndexDatabase would turn an empty file into an index; IndexTable must refuse it and write
    // nothing, hence the check for 0 bytes below.
    const std::string empty = folder.WriteFile("empty.db");
    const std::string text = folder.WriteFile("notes.txt", "not a database at all, just some words to keep");
    for (const std::string& path : {empty, text, folder / "missing.db"}) {
        IndexTable table;
        const auto opened = table.Open(path);
        EXPECT_FALSE(opened) << path;
        EXPECT_FALSE(opened.Reason().empty());
    }
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
    EXPECT_EQ(FileBytes(text), "not a database at all, just some words to keep");
    // A refused open must not create the file either, which a plain SQLite open for writing can
    // do.
    EXPECT_FALSE(std::filesystem::exists(folder / "missing.db"));
}

} // namespace
