#include "index/IndexReader.h"

#include "index/IndexHeader.h"
#include "index/Schema.h"

#include <sqlite3.h>

#include <cerrno>
#include <sys/stat.h>

namespace {

// The settings every searching connection shares besides its page cache:
// the table read through a mapping of the file rather than copied page by
// page.
void UseReadingSettings(sqlite3* db)
{
    // SQLite caps the size at the largest mapping it was built to allow.
    sqlite3_exec(db, "PRAGMA mmap_size=17179869184", nullptr, nullptr, nullptr);
}

} // namespace

Status IndexReader::Open(const std::string& path)
{
    Close();
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return Error::FromErrno(errno);
    if (S_ISDIR(st.st_mode))
        return Error("it is a folder, not an index", ErrorCode::NotAnIndex);
    if (st.st_size == 0) // SQLite would take it for a database without tables
        return Error("the file is empty, not an index", ErrorCode::NotAnIndex);
    if (Status mode = CheckJournalMode(path); !mode)
        return mode;
    auto db = OpenSqlite(path, SQLITE_OPEN_READONLY);
    if (!db)
        return db.Failure();
    m_db = std::move(*db);
    m_path = path;
    sqlite3_busy_timeout(m_db.get(), kBusyTimeoutMs);
    if (Status checked = CheckTable(); !checked) {
        Close();
        return checked;
    }
    UseReadingSettings(m_db.get());
    return {};
}

void IndexReader::Close()
{
    m_db.reset();
    m_path.clear();
}

// Reading the table's columns reads the file's header and schema, so that a
// file that is no database, a damaged or truncated one, or a lock held too
// long shows here, with SQLite's reason.
Status IndexReader::CheckTable()
{
    auto columns = PrepareSql(m_db.get(), "SELECT name FROM pragma_table_info('files')");
    if (!columns)
        return columns.Failure();
    std::size_t count = 0;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(columns->get())) == SQLITE_ROW) {
        if (count < std::size(schema::kColumnNames) && ColumnText(columns->get(), 0) == schema::kColumnNames[count])
            ++count;
        else
            count = std::size(schema::kColumnNames) + 1;
    }
    if (step != SQLITE_DONE)
        return SqliteError(m_db.get());
    if (count != std::size(schema::kColumnNames))
        return Error("it is not an index of Lumidex (it has no table of files with their six columns)",
                     ErrorCode::NotAnIndex);
    return {};
}
