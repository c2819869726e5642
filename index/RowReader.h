#pragma once

#include "index/IndexRow.h"
#include "index/Sqlite.h"
#include "platform/Result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct sqlite3;

// The reads of the table that go over it whole or folder by folder: the
// search image made again from the table, its overlay of changed rows, and
// the sweep that compares the folders with the disk. Over a connection its
// owner keeps open (an IndexReader's or an IndexTable's), which must outlive
// the reader.
//
// Each statement is prepared at its first use and kept for the reader's
// life, so a reader made for one fold, one overlay or one round of the sweep
// prepares each of its statements once. Every read leaves its statement
// reset, holding nothing of the table between reads; reads that must agree
// with each other go in one ReadTransaction on the same connection. Used by
// the thread that uses the connection.
class RowReader {
public:
    explicit RowReader(sqlite3* db) : m_db(db) {}
    RowReader(const RowReader&) = delete;
    RowReader& operator=(const RowReader&) = delete;

    // The highest id in the table; 0 when it has no rows.
    Result<std::int64_t> LastId();
    // Every row, in the order of its id, until `visit` says false.
    Status ForEachRow(const std::function<bool(const IndexRowView&)>& visit);
    // The row `id`; false when the table has none.
    Result<bool> Get(std::int64_t id, IndexRow& row);
    // At most `limit` folder rows with ids above `after`, in the order of their ids.
    Status FoldersAfter(std::int64_t after, int limit, std::vector<IndexRow>& folders);
    // What the sweep compares of a file with the disk.
    struct FileRow {
        std::string name;
        int type = 0;
        std::int64_t size = 0;
        std::int64_t mdate = 0;
    };
    // The file rows whose parent is `folder` (its folder rows not), and in
    // `rows` how many rows of either kind it has. Only the columns a file
    // is compared by are read: the sweep reads a third of every folder's
    // files each round.
    Status FilesIn(std::int64_t folder, std::vector<FileRow>& files, std::size_t& rows);

private:
    // `statement`, prepared from `sql` at its first use.
    Status Prepared(SqliteStatement& statement, const char* sql);
    // Steps `stmt` to its end, each row to `visit`, and resets it.
    Status ReadAll(sqlite3_stmt* stmt, const std::function<bool(const IndexRowView&)>& visit);

    sqlite3* m_db;
    SqliteStatement m_lastId;
    SqliteStatement m_all;
    SqliteStatement m_get;
    SqliteStatement m_folders;
    SqliteStatement m_files;
};
