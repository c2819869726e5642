#pragma once

#include "index/IndexRow.h"
#include "index/Sqlite.h"
#include "platform/FileIdentity.h"
#include "platform/Result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

// The rows of an existing index, changed in place: one read-write connection
// for the one thread that keeps the index up to date while others search it.
// Rows keep the layout the indexing run gives them: a folder row's name is
// its full path, a file row's its own name, and every row's parent is its
// folder's row (0 for a root).
//
// New rows take ids above every id the table held when it was opened, never
// one a removed row had, so whoever follows the changes by id is never misled.
//
// SQLite keeps the rollback journal of a change beside the path, not beside
// the file: a change begun on a file that a new index has since replaced
// would put its journal beside the new index, which the next connection
// there would take for the journal of a change to it, and roll into it. So
// each transaction first holds off every other writer, then makes sure the
// path still names its file, and writes nothing otherwise; an install holds
// the old index the same way while it renames the new one in (InstallIndex).
class IndexTable {
public:
    using Row = IndexRow;

    // What adding the lookup of rows by parent did to the file.
    struct LookupAdded {
        bool added = false;            // false: the index had it already
        std::uint32_t counterBefore = 0; // the file's change counter before and after
        std::uint32_t counterAfter = 0;
    };

    IndexTable();
    ~IndexTable();
    IndexTable(const IndexTable&) = delete;
    IndexTable& operator=(const IndexTable&) = delete;

    // Opens the index at `path`, which must hold the table, and adds the
    // lookup of rows by parent that changing it needs (once per index file).
    Result<LookupAdded> Open(const std::string& path);
    void Close();
    // The path no longer names the file that is open: another index has
    // been put in its place (or it is gone).
    bool IsReplaced() const;

    // Undoes what a writer killed in the middle of a change left in the index
    // at `path` (the rollback journal it left, which keeps every reader out),
    // as SQLite does for the first connection that may write. At once when
    // there is no journal.
    static Status Recover(const std::string& path);

    // Fails, with nothing begun, when another writer holds the index too long
    // or the index has been replaced.
    Status Begin();
    Status Commit();
    void Rollback();

    // Readers say whether they found what they looked for, or why they could not look.
    Result<bool> Get(std::int64_t id, Row& row);
    // The rows whose parent is `parent`.
    Status Children(std::int64_t parent, std::vector<Row>& rows);
    // The file row (not a folder row) `name` in the folder `parent`.
    Result<bool> FindFile(std::int64_t parent, std::string_view name, Row& row);
    // The id of the new row.
    Result<std::int64_t> Insert(std::int64_t parent, std::string_view name, int type, std::int64_t size,
                                std::int64_t mdate);
    Status Update(const Row& row);
    Status Delete(std::int64_t id);
    // Every row below the folder `id` (not itself), folders before their contents.
    Status RowsBelow(std::int64_t id, std::vector<Row>& rows);
    // Calls `visit` with the id and full path of every folder row.
    Status ForEachFolder(const std::function<void(std::int64_t, std::string_view)>& visit);

    // The connection, for readers of the rows between transactions.
    sqlite3* Handle() const { return m_db.get(); }

private:
    Status Prepare(SqliteStatement& statement, const std::string& sql);
    // A write transaction on the file that is open, and no other.
    Status BeginOnOwnFile();
    // Adds the lookup of rows by parent to the index at `path`, once.
    Result<LookupAdded> AddParentLookup(const std::string& path);
    Status Run(const char* sql);
    Status Step(sqlite3_stmt* stmt);
    // Every row `stmt` gives for its one parameter `key`.
    Status ReadAll(sqlite3_stmt* stmt, std::int64_t key, std::vector<Row>& rows);
    // The one row `stmt`, bound, gives, if any.
    Result<bool> ReadOne(sqlite3_stmt* stmt, Row& row);

    SqliteConnection m_db;
    std::string m_path;
    // The file the connection has open, as it was just before it was opened.
    FileIdentity m_file;
    SqliteStatement m_get;
    SqliteStatement m_children;
    SqliteStatement m_findFile;
    SqliteStatement m_insert;
    SqliteStatement m_update;
    SqliteStatement m_delete;
    SqliteStatement m_below;
    std::int64_t m_nextId = 1;
};
