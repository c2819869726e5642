/*
 * Checks that the reader opens a real index and refuses everything else with a fitting reason and
 * code, without altering a byte or leaving a file behind. One index made by the writer serves as
 * the good case and, cut in half, as the damaged one. Foreign databases are made with SQLite
 * directly. A second test holds an exclusive lock to see the reader report that the database is
 * busy.
 */
#include "index/IndexDatabase.h"
#include "index/IndexReader.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace {

// A small index with its rows, made by the writer.
std::string MakeIndex(const TempFolder& dir, const std::string& name)
{
    IndexDatabase db;
    db.Open(dir / name);
    db.Execute("BEGIN TRANSACTION");
    db.InsertRow(0, "/", 0, 0, nullptr);
    // Enough rows to spread over many pages, so a copy cut in half keeps the header at its start
    // but lacks pages the header counts.
    for (int i = 0; i < 2000; ++i)
        db.InsertRow(1, "file" + std::to_string(i), i, 900, nullptr);
    db.Execute("COMMIT");
    return dir / name;
}

TEST(IndexReader, OpensOnlyIndexesAndChangesNothing)
{
    TempFolder dir;
    const std::string index = MakeIndex(dir, "index.db");
    const std::string whole = FileBytes(index);
    const std::string truncated = dir.WriteFile("truncated.db", whole.substr(0, whole.size() / 2));
    // The mode is set before the table is made. Write-ahead mode is recorded in the file itself
    // and outlasts the connection, while closing the last connection removes the -wal and -shm
    // files.
    const auto makeForeign = [&](const std::string& name, const char* mode) {
        sqlite3* db = nullptr;
        sqlite3_open((dir / name).c_str(), &db);
        sqlite3_exec(db, mode, nullptr, nullptr, nullptr);
        sqlite3_exec(db, "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return dir / name;
    };
    const std::string foreign = makeForeign("foreign.db", "PRAGMA journal_mode=DELETE");
    // Even reading it through SQLite would make its -wal and -shm beside it.
    const std::string writeAhead = makeForeign("write-ahead.db", "PRAGMA journal_mode=WAL");
    const struct {
        std::string path;
        std::string reason;
        ErrorCode code;
    } cases[] = {
        {dir.WriteFile("empty.db"), "the file is empty", ErrorCode::NotAnIndex},
        {foreign, "not an index of Lumidex", ErrorCode::NotAnIndex},
        {writeAhead, "another program's database (in write-ahead mode)", ErrorCode::NotAnIndex},
        {truncated, "database disk image is malformed", ErrorCode::Damaged},
        {dir.WriteFile("text.db", std::string(4096, 'x')), "file is not a database", ErrorCode::NotAnIndex},
        {dir / "missing.db", "No such file or directory", ErrorCode::NotFound},
        {dir.Path().string(), "it is a folder", ErrorCode::NotAnIndex},
    };
    // Counted after the table above, because its initializers write some of the files.
    const auto filesBefore = std::distance(std::filesystem::directory_iterator(dir.Path()), {});
    for (const auto& c : cases) {
        const bool existed = std::filesystem::exists(c.path);
        // Only a regular file has bytes to compare; a folder or a missing file gets an empty
        // string and skips the check below.
        const std::string before = existed && !std::filesystem::is_directory(c.path) ? FileBytes(c.path) : "";
        IndexReader reader;
        const Status opened = reader.Open(c.path);
        ASSERT_FALSE(opened) << c.path;
        // The expected reason need only be part of the message, so the reader may add words around
        // it.
        EXPECT_NE(opened.Reason().find(c.reason), std::string::npos) << c.path << ": " << opened.Reason();
        EXPECT_EQ(opened.Code(), c.code) << c.path;
        EXPECT_FALSE(reader.IsOpen());
        EXPECT_EQ(std::filesystem::exists(c.path), existed) << c.path;
        if (existed && !std::filesystem::is_directory(c.path)) {
            EXPECT_EQ(FileBytes(c.path), before) << c.path << " is left byte for byte";
        }
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), filesBefore) << "no journal, nothing new";

    IndexReader reader;
    ASSERT_TRUE(reader.Open(index));
    // Goes around the reader's own methods to show that the connection itself refuses to write.
    EXPECT_NE(sqlite3_exec(reader.Handle(), "DELETE FROM files", nullptr, nullptr, nullptr), SQLITE_OK)
        << "a reader never writes";
    EXPECT_EQ(FileBytes(index), whole);
}

TEST(IndexReader, ALockHeldTooLongIsBusy)
{
    TempFolder dir;
    const std::string index = MakeIndex(dir, "index.db");
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(index.c_str(), &writer), SQLITE_OK);
    // An exclusive transaction keeps other connections from reading as well, so the reader cannot
    // get at the tables.
    ASSERT_EQ(sqlite3_exec(writer, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    IndexReader late;
    const Status opened = late.Open(index);
    EXPECT_EQ(opened.Code(), ErrorCode::Busy);
    EXPECT_EQ(opened.Reason(), "database is locked");

    sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(writer);
    // The same object opens once the lock is gone: a failed Open leaves it usable.
    EXPECT_TRUE(late.Open(index));
}

} // namespace
