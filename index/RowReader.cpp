/*
 * Reads rows of the files table with SQL: the whole table, one row by id, folders a page at a
 * time, or the files of one folder. Each method prepares its statement on first use and keeps it
 * in a member for later calls. Once the reading ends it resets the statement, so that the next
 * call starts from the first row and no finished read stays open on the connection. An SQLite
 * error is returned to the caller, who may by then have been given some of the rows.
 */
#include "index/RowReader.h"

#include "index/Schema.h"

#include <sqlite3.h>

#include <string>

namespace {

// The statements' texts, each selecting the row columns in the order the row
// reader takes them.
const std::string kSelectRows = std::string("SELECT ") + schema::kRowColumns + " FROM files";
const std::string kAllRows = kSelectRows + " ORDER BY id";
const std::string kRowById = kSelectRows + " WHERE id = ?1";
// Pages go by id, not by offset: the caller passes the last id it got. With folders 1, 4 and 9 and
// a limit of 2, after 0 gives 1 and 4, after 4 gives 9, after 9 nothing.
const std::string kFoldersAfter = kSelectRows + " WHERE type = " + std::to_string(schema::kFolderType) +
                                  " AND id > ?1 ORDER BY id LIMIT ?2";
// FilesIn reads these columns by position, so their order must change together with it.
const std::string kFilesIn = "SELECT filename, type, size, mdate FROM files WHERE parent = ?1";

} // namespace

Status RowReader::Prepared(SqliteStatement& statement, const char* sql)
{
    // A statement already prepared is kept and `sql` ignored, so each member must always be used
    // with the same text.
    if (statement)
        return {};
    auto prepared = PrepareSql(m_db, sql);
    if (!prepared)
        return prepared.Failure();
    statement = std::move(*prepared);
    return {};
}

Status RowReader::ReadAll(sqlite3_stmt* stmt, const std::function<bool(const IndexRowView&)>& visit)
{
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        if (!visit(ReadRowView(stmt))) {
            // A visitor that stops early is no failure; left at SQLITE_ROW, the code below would
            // report an error.
            rc = SQLITE_DONE;
            break;
        }
    const Status read = rc == SQLITE_DONE ? Status() : Status(SqliteError(m_db));
    sqlite3_reset(stmt);
    return read;
}

Result<std::int64_t> RowReader::LastId()
{
    if (Status prepared = Prepared(m_lastId, "SELECT max(id) FROM files"); !prepared)
        return prepared.Failure();
    sqlite3_stmt* stmt = m_lastId.get();
    const int rc = sqlite3_step(stmt);
    // On an empty table max(id) is one row holding NULL, which reads as 0.
    Result<std::int64_t> last = rc == SQLITE_ROW ? Result<std::int64_t>(sqlite3_column_int64(stmt, 0))
                                                 : Result<std::int64_t>(SqliteError(m_db));
    sqlite3_reset(stmt);
    return last;
}

Status RowReader::ForEachRow(const std::function<bool(const IndexRowView&)>& visit)
{
    if (Status prepared = Prepared(m_all, kAllRows.c_str()); !prepared)
        return prepared;
    return ReadAll(m_all.get(), visit);
}

Result<bool> RowReader::Get(std::int64_t id, IndexRow& row)
{
    if (Status prepared = Prepared(m_get, kRowById.c_str()); !prepared)
        return prepared.Failure();
    sqlite3_stmt* stmt = m_get.get();
    sqlite3_bind_int64(stmt, 1, id);
    bool found = false;
    // At most one row matches; when none does, `row` stays as it was.
    if (Status read = ReadAll(stmt, [&](const IndexRowView&) {
            ReadRow(stmt, row);
            found = true;
            return false;
        });
        !read)
        return read.Failure();
    return found;
}

Status RowReader::FoldersAfter(std::int64_t after, int limit, std::vector<IndexRow>& folders)
{
    folders.clear();
    if (Status prepared = Prepared(m_folders, kFoldersAfter.c_str()); !prepared)
        return prepared;
    sqlite3_stmt* stmt = m_folders.get();
    sqlite3_bind_int64(stmt, 1, after);
    // SQLite takes a negative limit as no limit.
    sqlite3_bind_int(stmt, 2, limit);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        ReadRow(stmt, folders.emplace_back());
    const Status read = rc == SQLITE_DONE ? Status() : Status(SqliteError(m_db));
    sqlite3_reset(stmt);
    return read;
}

Status RowReader::FilesIn(std::int64_t folder, std::vector<FileRow>& files, std::size_t& rows)
{
    files.clear();
    rows = 0;
    if (Status prepared = Prepared(m_files, kFilesIn.c_str()); !prepared)
        return prepared;
    sqlite3_stmt* stmt = m_files.get();
    sqlite3_bind_int64(stmt, 1, folder);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        // Counted before folders are skipped: two files and one subfolder give 3 rows but 2 files.
        ++rows;
        const int type = sqlite3_column_int(stmt, 1);
        if (type == schema::kFolderType)
            continue;
        FileRow& file = files.emplace_back();
        file.name = ColumnText(stmt, 0);
        file.type = type;
        file.size = sqlite3_column_int64(stmt, 2);
        file.mdate = sqlite3_column_int64(stmt, 3);
    }
    const Status read = rc == SQLITE_DONE ? Status() : Status(SqliteError(m_db));
    sqlite3_reset(stmt);
    return read;
}
