#pragma once

#include "platform/Paths.h"

#include <string_view>

// The index's one table, as every writer and reader of it sees it.
//
// `files` holds a row per folder and file: `id` (rising in the order rows
// were written), `filename` (a folder's full path, a file's own name, a
// root's mount path), `parent` (the id of the folder's row; 0 for a root),
// `type` (the file's category code; 0 for a folder), `size` in bytes and
// `mdate`, the last write as a FILETIME (100-nanosecond ticks since 1601).
namespace schema {

constexpr const char* kCreateTable =
    "CREATE TABLE files (  id       INTEGER PRIMARY KEY,  filename VARCHAR(256) NULL,"
    "   parent   INTEGER,   type     INTEGER,   size     INT64,   mdate    INT64 );";
constexpr const char* kInsertRow = "INSERT INTO files (filename, parent, type, size, mdate) VALUES(?, ?, ?, ?, ?)";

// The six columns in the order the one row reader (IndexRow.h) takes them.
constexpr const char* kRowColumns = "id, parent, filename, type, size, mdate";
constexpr std::string_view kColumnNames[] = {"id", "filename", "parent", "type", "size", "mdate"};

// The type of a folder row; every other value is a file's category.
constexpr int kFolderType = 0;
// The parent of a root row.
constexpr long long kNoParent = 0;

// The lookup of rows by parent that changing the table in place needs.
constexpr const char* kParentLookupName = "files_parent";

// What a row is called: a folder row's name after its last '/', a root's
// whole mount path, a file's own name. Searches match rows on it, and the
// list shows it.
inline std::string_view OwnName(std::string_view stored, int type, bool isRoot = false)
{
    return type != kFolderType || isRoot ? stored : BaseName(stored);
}

} // namespace schema
