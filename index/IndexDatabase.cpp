#include "index/IndexDatabase.h"

#include "index/Schema.h"

#include <sqlite3.h>

constinit std::atomic<int> g_batchCountdown{1};

void IndexDatabase::ErrorTextFree::operator()(char* text) const { sqlite3_free(text); }

IndexDatabase::IndexDatabase() = default;

IndexDatabase::~IndexDatabase()
{
    // A connection SQLite refused to close is closed by its deleter, which
    // defers the close until its last statement is gone.
    Close();
}

int IndexDatabase::OpenConnection(const std::string& path, int flags)
{
    Close();
    auto db = OpenSqlite(path, flags);
    if (!db)
        return 0;
    m_db = std::move(*db);
    m_path = path;
    return 1;
}

int IndexDatabase::Open(const std::string& path)
{
    if (!OpenConnection(path, SQLITE_OPEN_READWRITE) && !CreateDatabase(path))
        return 0;

    // Fails harmlessly on an existing index, whose table is already there.
    // The connection has its page cache of kPageCachePages from its opening.
    sqlite3_exec(m_db.get(), schema::kCreateTable, nullptr, nullptr, nullptr);

    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(m_db.get(), schema::kInsertRow, -1, &insert, nullptr);
    m_insertStmt.reset(insert);
    return 1;
}

Error IndexDatabase::LastError() const { return SqliteError(m_db.get()); }

int IndexDatabase::CreateDatabase(const std::string& path)
{
    if (!OpenConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE))
        return 0;
    return sqlite3_exec(m_db.get(), schema::kCreateTable, nullptr, nullptr, nullptr) == SQLITE_OK ? 1 : 0;
}

void IndexDatabase::UseScratchSettings()
{
    sqlite3_exec(m_db.get(), "PRAGMA journal_mode=OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(m_db.get(), "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    sqlite3_exec(m_db.get(), "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
    // A fresh index is written front to back and never read back while it
    // is made: a cache of a few MiB holds every page an insert changes, where
    // one as large as a reader's only grows to hold the whole file, and a run
    // of a million entries took 5 to 8 % longer with it.
    sqlite3_exec(m_db.get(), "PRAGMA cache_size=-8192", nullptr, nullptr, nullptr);
}

bool IndexDatabase::Execute(const char* sql)
{
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db.get(), sql, nullptr, nullptr, &error);
    m_errmsg.reset(error);
    return rc == SQLITE_OK;
}

std::int64_t IndexDatabase::InsertRow(std::int64_t parent, std::string_view name, std::int64_t size,
                                      int type, const std::uint64_t* mdate)
{
    // A plain load and store: the count is the process's, not a lock.
    const int left = g_batchCountdown.load(std::memory_order_relaxed) - 1;
    g_batchCountdown.store(left <= 0 ? kBatchSize : left, std::memory_order_relaxed);
    if (left <= 0) {
        // A batch that was not committed is lost: the rows after it would
        // be orphans, so the insert fails with the commit's reason.
        const bool inTransaction = m_db && sqlite3_get_autocommit(m_db.get()) == 0;
        if ((inTransaction && !Execute("COMMIT")) || !Execute("BEGIN TRANSACTION"))
            return -1;
    }

    sqlite3_stmt* stmt = m_insertStmt.get();
    if (!stmt)
        return -1;
    sqlite3_reset(stmt);
    sqlite3_bind_text64(stmt, 1, name.data(), name.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    sqlite3_bind_int64(stmt, 2, parent);
    sqlite3_bind_int(stmt, 3, type);
    sqlite3_bind_int64(stmt, 4, size);
    sqlite3_bind_int64(stmt, 5, mdate ? static_cast<sqlite3_int64>(*mdate) : 0);
    if (sqlite3_step(stmt) != SQLITE_DONE)
        return -1;
    return sqlite3_last_insert_rowid(m_db.get());
}

int IndexDatabase::Close()
{
    if (!m_db)
        return 1;
    m_insertStmt.reset();
    while (sqlite3_stmt* stmt = sqlite3_next_stmt(m_db.get(), nullptr))
        sqlite3_finalize(stmt);
    if (sqlite3_close(m_db.get()) != SQLITE_OK)
        return 0;
    m_db.release(); // closed above
    return 1;
}
