#pragma once

#include "platform/Result.h"

#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// The SQLite handles of the index, each released by its owner, and the one
// translation of SQLite's failures into the core's errors.

struct SqliteCloser {
    // sqlite3_close_v2: a connection with statements left is closed once the
    // last of them is finalized.
    void operator()(sqlite3* db) const;
};
using SqliteConnection = std::unique_ptr<sqlite3, SqliteCloser>;

struct SqliteFinalizer {
    void operator()(sqlite3_stmt* stmt) const;
};
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

// The page cache every connection opens with, in pages: large enough to hold
// the table of a large index, so that a search after the first reads it
// from memory. A connection that has measured a cost of it sets its own:
// the scratch index of a run, and the live index's table.
constexpr int kPageCachePages = 21000;

// A connection to `path` with SQLite's open `flags` and kPageCachePages,
// each connection used by one thread at a time (no mutex of its own).
Result<SqliteConnection> OpenSqlite(const std::string& path, int flags);
Result<SqliteStatement> PrepareSql(sqlite3* db, const char* sql);
// Runs `sql` (no rows wanted).
Status ExecuteSql(sqlite3* db, const char* sql);

// Why the connection's latest call failed, with the code it stands for: the
// system's own text when the system refused (a full disk is "No space left on
// device"), else SQLite's.
Error SqliteError(sqlite3* db);
// The same for a result code with no connection to ask.
Error SqliteError(int rc);

// A text column's bytes, empty for NULL; valid until the statement moves on.
std::string_view ColumnText(sqlite3_stmt* stmt, int column);

// A read transaction for as long as the object lives, so that what is read
// in it agrees.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* db);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

    bool IsOpen() const { return m_open; }

private:
    sqlite3* m_db;
    bool m_open;
};
