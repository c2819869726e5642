/*
 * Opens, fills and closes index databases and checks the outcome from outside: through a second
 * connection to the file, a trace of the statements run, or SQLite's own state calls. InsertRow
 * commits and begins again by itself whenever g_batchCountdown runs out. That countdown is shared
 * by the whole process and so carries over from test to test, which is why the tests that count
 * rows set it to 1 first. Where a Transaction is used, it has to end before its database does.
 */
#include "index/IndexDatabase.h"
#include "index/IndexReader.h"
#include "index/IndexTable.h"
#include "index/Schema.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Reads a database with a connection of its own, so what a test sees is what
// is on disk, not what the connection under test believes.
struct Reader {
    explicit Reader(const std::string& path) { sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr); }
    ~Reader() { sqlite3_close_v2(db); }

    // Every value comes back as text whatever its type, a number as its digits and a NULL as the
    // word NULL. SQL that does not prepare gives no rows, so the comparison in the test fails.
    std::vector<std::vector<std::string>> Rows(const char* sql) const
    {
        std::vector<std::vector<std::string>> rows;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK)
            return rows;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            std::vector<std::string>& row = rows.emplace_back();
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                // The length is SQLite's, not that of a terminated string, and is asked after
                // sqlite3_column_text because that call may convert the value and so change its
                // byte count.
                row.emplace_back(text ? std::string(text, sqlite3_column_bytes(stmt, i)) : "NULL");
            }
        }
        sqlite3_finalize(stmt);
        return rows;
    }

    sqlite3* db = nullptr;
};

// Rows go in inside a transaction, as an indexing run puts them: the batch
// boundaries inside InsertRow only ever commit one batch and begin the next.
struct Transaction {
    explicit Transaction(IndexDatabase& db) : db(db) { db.Execute("BEGIN TRANSACTION"); }
    ~Transaction() { db.Execute("COMMIT"); }
    IndexDatabase& db;
};

TEST(IndexDatabase, OpenOnMissingFileCreatesTheOneTable)
{
    TempFolder dir;
    IndexDatabase db;
    ASSERT_EQ(db.Open(dir / "new.db"), 1);
    ASSERT_EQ(db.Close(), 1);

    Reader reader(dir / "new.db");
    // sqlite_master lists tables, indexes, views and triggers alike, so a single row rules out any
    // of these beside the table.
    const auto tables = reader.Rows("SELECT name, sql FROM sqlite_master");
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(tables[0][0], "files");
    // SQLite keeps the statement's text as given, without its semicolon.
    EXPECT_EQ(tables[0][1] + ";", schema::kCreateTable);

    const auto columns = reader.Rows("SELECT name, type FROM pragma_table_info('files')");
    const std::vector<std::vector<std::string>> expected = {
        {"id", "INTEGER"}, {"filename", "VARCHAR(256)"}, {"parent", "INTEGER"},
        {"type", "INTEGER"}, {"size", "INT64"}, {"mdate", "INT64"}};
    EXPECT_EQ(columns, expected);
}

TEST(IndexDatabase, OpenOnEmptyFileMakesItAnIndex)
{
    TempFolder dir;
    // SQLite takes a file of zero bytes for a valid database without tables, so Open has to add
    // the table here just as for a missing file.
    const std::string path = dir.WriteFile("empty.tmp");
    IndexDatabase db;
    ASSERT_EQ(db.Open(path), 1);
    EXPECT_EQ(db.InsertRow(0, "/", 0, 0, nullptr), 1);
    EXPECT_EQ(db.InsertRow(1, "a.txt", 3, 1, nullptr), 2); // ids rise by one
}

TEST(IndexDatabase, OpenOnExistingIndexKeepsItsRows)
{
    TempFolder dir;
    {
        IndexDatabase db;
        ASSERT_EQ(db.Open(dir / "index.db"), 1);
        // Declared after db and so destroyed before it; the other way round the COMMIT would go to
        // a database already destroyed.
        Transaction transaction(db);
        db.InsertRow(0, "/", 0, 0, nullptr);
        db.InsertRow(1, "kept.txt", 1, 1, nullptr);
    }
    IndexDatabase db;
    ASSERT_EQ(db.Open(dir / "index.db"), 1);
    {
        Transaction transaction(db);
        // The file holds ids 1 and 2, so this row gets 3: numbering goes on from what is stored,
        // not from what this connection inserted.
        EXPECT_EQ(db.InsertRow(1, "next.txt", 1, 1, nullptr), 3);
    }
    const std::vector<std::vector<std::string>> names = {{"/"}, {"kept.txt"}, {"next.txt"}};
    EXPECT_EQ(Reader(dir / "index.db").Rows("SELECT filename FROM files ORDER BY id"), names);
}

TEST(IndexDatabase, FileThatIsNotADatabaseOpensButNothingWorks)
{
    TempFolder dir;
    const std::string path = dir.WriteFile("notes.txt", std::string(4096, 'x'));
    IndexDatabase db;
    // The 1 speaks for the handle alone. That the content is no database shows at the inserts,
    // which are tried twice so that the first failure cannot leave a state in which the second
    // seems to work.
    EXPECT_EQ(db.Open(path), 1);
    EXPECT_EQ(db.InsertRow(0, "/", 0, 0, nullptr), -1);
    EXPECT_EQ(db.InsertRow(0, "/", 0, 0, nullptr), -1);
}

TEST(IndexDatabase, OpenFailsWhereNoFileCanBeMade)
{
    TempFolder dir;
    IndexDatabase db;
    // SQLite creates a missing file but not missing folders, so this open fails and the inserts
    // have to cope with having no connection.
    EXPECT_EQ(db.Open(dir / "no/such/folder/index.db"), 0);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.InsertRow(0, "/", 0, 0, nullptr), -1);
}

// The batch countdown as the process began, before any test ran.
const int kCountdownAtStart = g_batchCountdown.load();

// The transaction statements a connection runs, seen from outside.
struct TransactionTrace {
    explicit TransactionTrace(IndexDatabase& db)
    {
        // SQLite keeps the address of the statements vector as the callback's context, so this
        // object must stay where it is while the connection runs statements.
        sqlite3_trace_v2(
            db.Handle(), SQLITE_TRACE_STMT,
            [](unsigned, void* seen, void*, void* sql) {
                const std::string text = static_cast<const char*>(sql);
                // The texts are compared whole: inserts go unrecorded, and so would a bare
                // "BEGIN".
                if (text == "COMMIT" || text == "BEGIN TRANSACTION")
                    static_cast<std::vector<std::string>*>(seen)->push_back(text);
                return 0;
            },
            &statements);
    }
    std::vector<std::string> statements;
};

const std::vector<std::string> kBoundary = {"COMMIT", "BEGIN TRANSACTION"};

TEST(IndexDatabase, BatchCommitsEvery55600Rows)
{
    EXPECT_EQ(kCountdownAtStart, 1);
    // At 1 the next insert is a boundary: it commits, begins again and sets the countdown to the
    // full batch of 55,600.
    g_batchCountdown = 1; // as the process began, whatever tests ran before
    TempFolder dir;
    IndexDatabase db;
    ASSERT_EQ(db.Open(dir / "batch.db"), 1);
    db.UseScratchSettings();
    TransactionTrace trace(db);

    ASSERT_TRUE(db.Execute("BEGIN TRANSACTION"));
    // Drops the BEGIN TRANSACTION the test has just run itself, so that what remains was run by
    // InsertRow.
    trace.statements.clear();
    db.InsertRow(0, "/", 0, 0, nullptr);
    EXPECT_EQ(trace.statements, kBoundary)
        << "the process's first insert commits the caller's transaction and begins the next";

    trace.statements.clear();
    // The insert above left 55,600 on the countdown; these 55,599 rows bring it down to 1, so the
    // insert after the loop is the next boundary.
    for (int i = 0; i < IndexDatabase::kBatchSize - 1; ++i)
        ASSERT_GT(db.InsertRow(1, "f", 0, 900, nullptr), 0);
    EXPECT_TRUE(trace.statements.empty()) << "the next 55,599 rows neither commit nor begin";

    db.InsertRow(1, "g", 0, 900, nullptr);
    EXPECT_EQ(trace.statements, kBoundary);
    // Autocommit is off while a transaction is open, so 0 shows that the row just added is not yet
    // committed.
    EXPECT_EQ(sqlite3_get_autocommit(db.Handle()), 0) << "the row that starts a batch is in the new one";
    EXPECT_TRUE(db.Execute("COMMIT"));
}

// One countdown for the process: a new database, on another file, in a
// later run, goes on from where the last one left it.
TEST(IndexDatabase, TheBatchCountdownIsTheProcesssAlone)
{
    constexpr int kFirstRun = 100;
    g_batchCountdown = 1;
    TempFolder dir;
    {
        IndexDatabase first;
        ASSERT_EQ(first.Open(dir / "first.db"), 1);
        ASSERT_TRUE(first.Execute("BEGIN TRANSACTION"));
        for (int i = 0; i < kFirstRun; ++i)
            ASSERT_GT(first.InsertRow(0, "/", 0, 0, nullptr), 0);
        ASSERT_TRUE(first.Execute("COMMIT"));
        ASSERT_EQ(first.Close(), 1);
        // Closing and opening again must leave the countdown alone, as the check below shows.
        ASSERT_EQ(first.Open(dir / "first.db"), 1);
    }
    // The first insert set the countdown to 55,600 and the other 99 took one each, which leaves
    // 55,501.
    EXPECT_EQ(g_batchCountdown.load(), IndexDatabase::kBatchSize - (kFirstRun - 1));

    IndexDatabase second;
    ASSERT_EQ(second.Open(dir / "second.db"), 1);
    second.UseScratchSettings();
    TransactionTrace trace(second);
    ASSERT_TRUE(second.Execute("BEGIN TRANSACTION"));
    trace.statements.clear();
    // 55,600 - 100 = 55,500 rows take the countdown from 55,501 to 1 without a boundary; the
    // insert after the loop then commits.
    for (int i = 0; i < IndexDatabase::kBatchSize - kFirstRun; ++i)
        ASSERT_GT(second.InsertRow(0, "/", 0, 0, nullptr), 0);
    EXPECT_TRUE(trace.statements.empty()) << "its first batch holds what was left of the countdown";
    second.InsertRow(1, "next", 0, 900, nullptr);
    EXPECT_EQ(trace.statements, kBoundary);
    EXPECT_TRUE(second.Execute("COMMIT"));
}

TEST(IndexDatabase, FailedCommitKeepsItsErrorText)
{
    TempFolder dir;
    IndexDatabase db;
    ASSERT_EQ(db.Open(dir / "e.db"), 1);
    EXPECT_FALSE(db.Execute("COMMIT")); // no transaction is active
    ASSERT_NE(db.ErrorText(), nullptr);
    EXPECT_TRUE(db.Execute("BEGIN TRANSACTION"));
    // The text belongs to the latest statement: a success clears what the failure before it left.
    EXPECT_EQ(db.ErrorText(), nullptr);
}

TEST(IndexDatabase, RowsAreStoredAsGiven)
{
    TempFolder dir;
    // 304 characters, more than the column's VARCHAR(256). SQLite does not enforce that length, so
    // the name must come back uncut.
    const std::string longName = std::string(300, 'n') + ".txt";
    const std::string unicode = "Ünïcødé 日本語 😀.mp3";
    // These bytes are not valid UTF-8. File names on Linux may hold them, so they must be stored
    // neither replaced nor refused.
    const std::string invalid = std::string("bad\xff\xfe\x80name");
    const std::uint64_t mdate = 133500000000000000ull;
    {
        IndexDatabase db;
        ASSERT_EQ(db.Open(dir / "rows.db"), 1);
        Transaction transaction(db);
        EXPECT_EQ(db.InsertRow(0, "/", 0, 0, nullptr), 1);
        db.InsertRow(1, longName, 1, 1, &mdate);
        // The size does not fit in 32 bits, whose unsigned limit is 4,294,967,295. The null time
        // is stored as 0; a real NULL would be read back as the word NULL.
        db.InsertRow(1, unicode, 5'000'000'000, 4, nullptr);
        db.InsertRow(1, invalid, 7, 900, nullptr);
    }
    Reader reader(dir / "rows.db");
    const auto rows = reader.Rows("SELECT id, filename, parent, type, size, mdate FROM files ORDER BY id");
    const std::vector<std::vector<std::string>> expected = {
        {"1", "/", "0", "0", "0", "0"},
        {"2", longName, "1", "1", "1", "133500000000000000"},
        {"3", unicode, "1", "4", "5000000000", "0"},
        {"4", invalid, "1", "900", "7", "0"}};
    EXPECT_EQ(rows, expected);
}

TEST(IndexDatabase, CloseFinalizesEveryStatement)
{
    TempFolder dir;
    IndexDatabase db;
    EXPECT_EQ(db.Close(), 1) << "closing a closed database";
    ASSERT_EQ(db.Open(dir / "c.db"), 1);
    {
        Transaction transaction(db);
        db.InsertRow(0, "/", 0, 0, nullptr);
    }
    // Prepared on the raw handle, behind the back of IndexDatabase, so Close has to find it
    // through the connection. The test must not finalize it as well: after Close the pointer is
    // dangling.
    sqlite3_stmt* stray = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db.Handle(), "SELECT 1", -1, &stray, nullptr), SQLITE_OK);

    // sqlite3_close refuses while any statement lives, so 1 means none does.
    EXPECT_EQ(db.Close(), 1);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.Handle(), nullptr);
    EXPECT_EQ(db.Close(), 1);

    ASSERT_EQ(db.Open(dir / "c.db"), 1) << "a closed database opens again";
    Transaction transaction(db);
    EXPECT_EQ(db.InsertRow(1, "again", 0, 900, nullptr), 2);
}

int CacheSize(sqlite3* db)
{
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA cache_size", -1, &stmt, nullptr);
    const int pages = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    return pages;
}

// Every connection has the large page cache, but for the two that measured
// a cost of it: the scratch index a run fills, and the live index's table.
TEST(IndexDatabase, EveryConnectionHasThePageCacheOfAReader)
{
    TempFolder dir;
    IndexDatabase db;
    ASSERT_EQ(db.Open(dir / "index.db"), 1);
    EXPECT_EQ(CacheSize(db.Handle()), 21000);
    {
        // The scope commits before the other connections open; a write transaction still open
        // would stand in the way of IndexTable, which adds its lookup to the file on opening.
        const Transaction transaction(db);
        db.InsertRow(0, "/", 0, 0, nullptr);
    }
    IndexReader reader;
    ASSERT_TRUE(reader.Open(dir / "index.db"));
    EXPECT_EQ(CacheSize(reader.Handle()), 21000);
    IndexTable table;
    ASSERT_TRUE(table.Open(dir / "index.db"));
    EXPECT_EQ(CacheSize(table.Handle()), -2000) << "2 MiB, SQLite's own";
    // Comes last because it changes the connection already open, whose larger cache was checked
    // above.
    db.UseScratchSettings();
    EXPECT_EQ(CacheSize(db.Handle()), -8192) << "8 MiB";
}

} // namespace
