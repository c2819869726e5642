#include "index/Sqlite.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

void SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void SqliteFinalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

namespace {

ErrorCode CodeOf(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ErrorCode::Busy;
    case SQLITE_NOTADB: return ErrorCode::NotAnIndex;
    case SQLITE_CORRUPT: return ErrorCode::Damaged;
    case SQLITE_FULL: return ErrorCode::NoSpace;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return ErrorCode::Denied;
    case SQLITE_INTERRUPT: return ErrorCode::Stopped;
    default: return ErrorCode::Failed;
    }
}

// A read-only connection found the rollback journal of a change whose writer
// died before it was done: the file may hold half of the change, and only a
// connection that may write can undo it. The index is held, as by a writer,
// until the next writer comes.
Error InterruptedChange()
{
    return Error("a change to the index was cut short and waits to be undone by its next writer "
                 "(Lumidex when it starts, or a new run of lumidex-cli index)",
                 ErrorCode::Busy);
}

} // namespace

Result<SqliteConnection> OpenSqlite(const std::string& path, int flags)
{
    // Unless told not to, SQLite counts every allocation under one lock for
    // the whole process, which the run's writer takes for every row; nothing
    // here reads the counts. Told once, before its first connection.
    static std::once_flag configured;
    std::call_once(configured, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    sqlite3* raw = nullptr;
    errno = 0;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    SqliteConnection db(raw); // a failed open may still hand back a handle
    if (rc != SQLITE_OK) {
        if (errno != 0 && (rc & 0xff) == SQLITE_CANTOPEN)
            return Error::FromErrno(errno);
        return db ? SqliteError(db.get()) : SqliteError(rc);
    }
    const std::string cache = "PRAGMA cache_size=" + std::to_string(kPageCachePages);
    sqlite3_exec(db.get(), cache.c_str(), nullptr, nullptr, nullptr);
    return db;
}

Result<SqliteStatement> PrepareSql(sqlite3* db, const char* sql)
{
    sqlite3_stmt* raw = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    SqliteStatement stmt(raw);
    if (rc != SQLITE_OK)
        return SqliteError(db);
    return stmt;
}

Status ExecuteSql(sqlite3* db, const char* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return SqliteError(db);
    return {};
}

Error SqliteError(sqlite3* db)
{
    if (!db)
        return Error("the index is not open");
    const int rc = sqlite3_extended_errcode(db);
    if (rc == SQLITE_READONLY_ROLLBACK)
        return InterruptedChange();
    const int code = rc & 0xff;
    const int system = sqlite3_system_errno(db);
    if (system != 0 && (code == SQLITE_IOERR || code == SQLITE_FULL || code == SQLITE_CANTOPEN))
        return Error::FromErrno(system);
    // SQLite keeps no system error for a full disk (short writes included);
    // an index sets no page limit, the other cause of SQLITE_FULL.
    if (code == SQLITE_FULL)
        return Error::FromErrno(ENOSPC);
    return Error(sqlite3_errmsg(db), CodeOf(rc));
}

Error SqliteError(int rc)
{
    if (rc == SQLITE_READONLY_ROLLBACK)
        return InterruptedChange();
    return Error(sqlite3_errstr(rc), CodeOf(rc));
}

std::string_view ColumnText(sqlite3_stmt* stmt, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
                : std::string_view();
}

ReadTransaction::ReadTransaction(sqlite3* db)
    : m_db(db), m_open(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK)
{
}

ReadTransaction::~ReadTransaction()
{
    if (m_open)
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
}
