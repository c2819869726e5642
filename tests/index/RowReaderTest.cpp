/*
 * Builds a small index through IndexDatabase, then reads it back through RowReader on a connection
 * that IndexReader opened. The reads cover the whole table, folders in portions, the files of one
 * folder, and single rows by id. Each read reports failure separately from finding nothing, and
 * the tests check both. A second connection writes between reads to show that the reader keeps no
 * lock.
 */
#include "index/IndexDatabase.h"
#include "index/IndexReader.h"
#include "index/RowReader.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace {

// /r (1), /r/a (2), x.txt (3), /r/a/b (4), y.txt (5), z.txt (6), then row 3
// removed: a gap in the ids, as the live index leaves them.
std::string MakeIndex(const TempFolder& folder)
{
    const std::string path = folder / "index.db";
    IndexDatabase db;
    EXPECT_EQ(db.Open(path), 1);
    db.Execute("BEGIN");
    const std::uint64_t time = 7;
    // The arguments are parent id, name, size, type and time. Parent 0 marks the root row, and
    // each returned id serves as the parent of the rows below it.
    const std::int64_t root = db.InsertRow(0, "/r", 0, 0, &time);
    const std::int64_t a = db.InsertRow(root, "/r/a", 0, 0, &time);
    db.InsertRow(a, "x.txt", 5, 1, &time);
    const std::int64_t b = db.InsertRow(a, "/r/a/b", 0, 0, &time);
    db.InsertRow(b, "y.txt", 6, 1, &time);
    db.InsertRow(root, "z.txt", 7, 2, &time);
    // Ids are given out from 1 in order of insertion, so 3 is x.txt. Afterwards /r/a holds only
    // the folder /r/a/b.
    db.Execute("DELETE FROM files WHERE id = 3");
    db.Execute("COMMIT");
    return path;
}

std::vector<std::int64_t> Ids(const std::vector<IndexRow>& rows)
{
    std::vector<std::int64_t> ids;
    for (const IndexRow& row : rows)
        ids.push_back(row.id);
    return ids;
}

TEST(RowReaderTest, ReadsTheTableWholeAndFolderByFolder)
{
    TempFolder folder;
    IndexReader reader;
    ASSERT_TRUE(reader.Open(MakeIndex(folder)));
    RowReader rows(reader.Handle());

    // The highest id and not the number of rows: five rows are left, and the last one is 6.
    EXPECT_EQ(*rows.LastId(), 6);

    std::vector<std::int64_t> all;
    // The callback returns true to be given the next row; false would end the read there.
    ASSERT_TRUE(rows.ForEachRow([&](const IndexRowView& row) {
        all.push_back(row.id);
        return true;
    }));
    EXPECT_EQ(all, (std::vector<std::int64_t>{1, 2, 4, 5, 6}));

    // Folders a few at a time, each read going on after the last one's.
    std::vector<IndexRow> folders;
    // Reads at most two folders with an id above 0. The last id received is the starting point of
    // the next call.
    ASSERT_TRUE(rows.FoldersAfter(0, 2, folders));
    EXPECT_EQ(Ids(folders), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(folders[1].name, "/r/a");
    // Rows 5 and 6 are files, so only 4 is left. The vector holds that one alone: each call
    // replaces its contents.
    ASSERT_TRUE(rows.FoldersAfter(2, 2, folders));
    EXPECT_EQ(Ids(folders), (std::vector<std::int64_t>{4}));
    // Success with an empty vector is how the end shows.
    ASSERT_TRUE(rows.FoldersAfter(4, 2, folders));
    EXPECT_TRUE(folders.empty());

    // A folder's files, and how many rows it has with its folders.
    std::vector<RowReader::FileRow> files;
    std::size_t count = 0;
    // Directly in /r lie the folder /r/a and the file z.txt, so one file is listed but two rows
    // are counted. What lies deeper does not count.
    ASSERT_TRUE(rows.FilesIn(1, files, count));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].name, "z.txt");
    EXPECT_EQ(files[0].type, 2);
    EXPECT_EQ(files[0].size, 7);
    EXPECT_EQ(files[0].mdate, 7);
    EXPECT_EQ(count, 2u);
    ASSERT_TRUE(rows.FilesIn(4, files, count));
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(count, 1u);

    IndexRow row;
    // The result itself says whether the read worked, the bool inside it whether the row exists.
    ASSERT_TRUE(*rows.Get(6, row));
    EXPECT_EQ(row.name, "z.txt");
    EXPECT_EQ(row.parent, 1);
    EXPECT_EQ(row.type, 2);
    EXPECT_EQ(row.size, 7);
    EXPECT_EQ(row.mdate, 7);
    EXPECT_FALSE(*rows.Get(3, row)) << "a removed row is not found";
}

// A read that ends early leaves its statement reset: the reader holds no
// lock on the index between reads, so the live index's commits never wait
// for it.
TEST(RowReaderTest, HoldsNothingOfTheIndexBetweenReads)
{
    TempFolder folder;
    const std::string path = MakeIndex(folder);
    IndexReader reader;
    ASSERT_TRUE(reader.Open(path));
    RowReader rows(reader.Handle());
    int seen = 0;
    // The callback refuses at the second of five rows, which still counts as success but leaves
    // the statement short of its end.
    ASSERT_TRUE(rows.ForEachRow([&](const IndexRowView&) { return ++seen < 2; }));
    EXPECT_EQ(seen, 2);
    IndexRow row;
    ASSERT_TRUE(*rows.Get(1, row));

    sqlite3* writer = nullptr;
    // This connection has no busy timeout, so a shared lock left over from the reads above would
    // make the update fail at once with SQLITE_BUSY instead of waiting.
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &writer, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(writer, "UPDATE files SET size = 8 WHERE id = 6", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(writer);
    sqlite3_close(writer);
    ASSERT_TRUE(*rows.Get(6, row)) << "the statement prepared once reads what is there now";
    EXPECT_EQ(row.size, 8);
}

TEST(RowReaderTest, SaysWhyItCannotRead)
{
    TempFolder folder;
    sqlite3* db = nullptr;
    // The flags create an empty database, so it opens well but has no table of files.
    ASSERT_EQ(sqlite3_open_v2((folder / "other.db").c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
              SQLITE_OK);
    RowReader rows(db);
    EXPECT_FALSE(rows.LastId());
    IndexRow row;
    const Result<bool> found = rows.Get(1, row);
    // A failed read, unlike a row that is not there, which would be a success holding false.
    ASSERT_FALSE(found);
    EXPECT_NE(found.Reason().find("no such table"), std::string::npos) << found.Reason();
    sqlite3_close(db);
}

} // namespace
