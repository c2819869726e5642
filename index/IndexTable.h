#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The rows of an existing index, changed in place: one read-write connection
// for the one thread that keeps the index up to date while others search it.
// Rows keep the layout the indexing run gives them: a folder row's name is
// its full path, a file row's its own name, and every row's parent is its
// folder's row (0 for a root).
//
// New rows take ids above every id the table held when it was opened, never
// one a removed row had, so whoever follows the changes by id is never misled.
class IndexTable {
public:
    struct Row {
        std::int64_t id = 0;
        std::int64_t parent = 0;
        std::string name;
        int type = 0;
        std::int64_t size = 0;
        std::int64_t mdate = 0;
    };

    IndexTable();
    ~IndexTable();
    IndexTable(const IndexTable&) = delete;
    IndexTable& operator=(const IndexTable&) = delete;

    // Opens the index at `path`, which must hold the table, and adds the
    // lookup of rows by parent that changing it needs (once per index file).
    // False with the reason in Error().
    bool Open(const std::string& path);
    void Close();

    bool Begin();
    bool Commit();
    void Rollback();

    // False when there is no such row (or the read failed: see Failed()).
    bool Get(std::int64_t id, Row& row);
    // The rows whose parent is `parent`.
    bool Children(std::int64_t parent, std::vector<Row>& rows);
    // The file row (not a folder row) `name` in the folder `parent`. False when
    // there is none (or the read failed: see Error()).
    bool FindFile(std::int64_t parent, std::string_view name, Row& row);
    // The id of the new row, or 0 when the insert failed.
    std::int64_t Insert(std::int64_t parent, std::string_view name, int type, std::int64_t size, std::int64_t mdate);
    bool Update(const Row& row);
    bool Delete(std::int64_t id);
    // Every row below the folder `id` (not itself), folders before their contents.
    bool RowsBelow(std::int64_t id, std::vector<Row>& rows);
    // Calls `visit` with the id and full path of every folder row.
    bool ForEachFolder(const std::function<void(std::int64_t, std::string_view)>& visit);

    // The connection, for readers of the rows between transactions.
    sqlite3* Handle() const { return m_db.get(); }

    // The reason of the last failure.
    const std::string& Error() const { return m_error; }

private:
    struct ConnectionCloser { void operator()(sqlite3* db) const; };
    struct StatementFinalizer { void operator()(sqlite3_stmt* stmt) const; };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

    bool Prepare(Statement& statement, const char* sql);
    // Adds the lookup of rows by parent to the index at `path`, once.
    bool AddParentLookup(const std::string& path);
    bool Run(const char* sql);
    bool Step(sqlite3_stmt* stmt);
    bool Fail();
    // Every row `stmt` gives for its one parameter `key`.
    bool ReadAll(sqlite3_stmt* stmt, std::int64_t key, std::vector<Row>& rows);
    // The one row `stmt`, bound, gives; false when none (or the read failed).
    bool ReadOne(sqlite3_stmt* stmt, Row& row);
    static void ReadRow(sqlite3_stmt* stmt, Row& row);

    std::unique_ptr<sqlite3, ConnectionCloser> m_db;
    Statement m_get;
    Statement m_children;
    Statement m_findFile;
    Statement m_insert;
    Statement m_update;
    Statement m_delete;
    Statement m_below;
    std::int64_t m_nextId = 1;
    std::string m_error;
};
