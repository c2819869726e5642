/*
 * Takes a statement's current row apart by column position, so a query's column order must match
 * the numbers here. ReadRow goes through ReadRowView, which keeps both forms of a row alike.
 */
#include "index/IndexRow.h"

#include "index/Schema.h"
#include "index/Sqlite.h"

#include <sqlite3.h>

bool IndexRow::IsFolder() const { return type == schema::kFolderType; }

IndexRowView ReadRowView(sqlite3_stmt* stmt)
{
    IndexRowView row;
    row.id = sqlite3_column_int64(stmt, 0);
    // SQLite hands out a NULL as the integer 0, so only the column's type tells a missing parent
    // from a parent of 0.
    row.parent = sqlite3_column_type(stmt, 1) == SQLITE_NULL ? schema::kNoParent : sqlite3_column_int64(stmt, 1);
    row.name = ColumnText(stmt, 2);
    row.nullName = sqlite3_column_type(stmt, 2) == SQLITE_NULL;
    row.type = sqlite3_column_int(stmt, 3);
    row.size = sqlite3_column_int64(stmt, 4);
    row.mdate = sqlite3_column_int64(stmt, 5);
    return row;
}

void ReadRow(sqlite3_stmt* stmt, IndexRow& row)
{
    const IndexRowView view = ReadRowView(stmt);
    row.id = view.id;
    row.parent = view.parent;
    // The copy outlives the statement's next step, and a row reused in a loop keeps its string's
    // storage.
    row.name.assign(view.name);
    row.nullName = view.nullName;
    row.type = view.type;
    row.size = view.size;
    row.mdate = view.mdate;
}
