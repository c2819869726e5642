#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3_stmt;

// One row of the table as a statement gives it, its first six columns being
// schema::kRowColumns; the name is a view into the statement, valid until it
// moves on.
struct IndexRowView {
    std::int64_t id = 0;
    std::int64_t parent = 0;
    std::string_view name;
    bool nullName = false; // the table's name is NULL (no search finds the row)
    int type = 0;
    std::int64_t size = 0;
    std::int64_t mdate = 0;
};

// The same row with its name copied.
struct IndexRow {
    std::int64_t id = 0;
    std::int64_t parent = 0;
    std::string name;
    bool nullName = false;
    int type = 0;
    std::int64_t size = 0;
    std::int64_t mdate = 0;

    bool IsFolder() const;
};

// The one reader of a row: the current row of `stmt`.
IndexRowView ReadRowView(sqlite3_stmt* stmt);
void ReadRow(sqlite3_stmt* stmt, IndexRow& row);
