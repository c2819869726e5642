#include "index/IndexTable.h"

#include "index/IndexFiles.h"
#include "index/IndexHeader.h"
#include "index/Schema.h"

#include <sqlite3.h>

#include <initializer_list>
#include <sys/stat.h>
#include <utility>

namespace {

// How long a change waits for searches that hold the index, before it fails
// and is tried again later.
constexpr int kBusyMilliseconds = 10000;

} // namespace

IndexTable::IndexTable() = default;
IndexTable::~IndexTable() { Close(); }

// Statements go before the connection they were prepared on, since SQLite does not fully close a
// connection that still has unfinalized ones. A transaction still open is rolled back by the
// close.
void IndexTable::Close()
{
    m_get.reset();
    m_children.reset();
    m_findFile.reset();
    m_insert.reset();
    m_update.reset();
    m_delete.reset();
    m_below.reset();
    m_db.reset();
    m_path.clear();
    m_file = FileIdentity();
}

// A rename over the path leaves the connection on its old file, so only a fresh look at the path
// shows the change. The answer can be relied on for a write only while the write lock is held, as
// in BeginOnOwnFile.
bool IndexTable::IsReplaced() const { return !FileIdentity::OfPath(m_path).IsSameFile(m_file); }

Status IndexTable::Recover(const std::string& path)
{
    struct stat journal;
    if (lstat((path + index_files::kJournalSuffixes[0]).c_str(), &journal) != 0)
        return {};
    if (Status mode = CheckJournalMode(path); !mode)
        return mode;
    // Read-write although only a read follows: a read-only connection cannot roll a journal back.
    auto db = OpenSqlite(path, SQLITE_OPEN_READWRITE);
    if (!db)
        return db.Failure();
    sqlite3_busy_timeout(db->get(), kBusyMilliseconds);
    // Any read will do: SQLite undoes the change before the first one.
    return ExecuteSql(db->get(), "SELECT count(*) FROM sqlite_master");
}

Status IndexTable::BeginOnOwnFile()
{
    // IMMEDIATE: the write lock is taken now, before anything is written, so
    // that no install can rename another index in between the look at the
    // path and the journal's making.
    if (Status begun = Run("BEGIN IMMEDIATE"); !begun)
        return begun;
    if (IsReplaced()) {
        Rollback();
        return Error("another index has been put in its place");
    }
    return {};
}

Status IndexTable::Run(const char* sql) { return ExecuteSql(m_db.get(), sql); }

Status IndexTable::Prepare(SqliteStatement& statement, const std::string& sql)
{
    auto prepared = PrepareSql(m_db.get(), sql.c_str());
    if (!prepared)
        return prepared.Failure();
    statement = std::move(*prepared);
    return {};
}

Result<IndexTable::LookupAdded> IndexTable::Open(const std::string& path)
{
    Close();
    if (Status mode = CheckJournalMode(path); !mode)
        return mode.Failure();
    const FileIdentity file = FileIdentity::OfPath(path);
    auto db = OpenSqlite(path, SQLITE_OPEN_READWRITE);
    if (!db)
        return db.Failure();
    m_db = std::move(*db);
    m_path = path;
    m_file = file;
    sqlite3_busy_timeout(m_db.get(), kBusyMilliseconds);
    // A batch keeps its changes in memory until it commits: spilling them to
    // the file before would lock every search out for the rest of the batch.
    sqlite3_exec(m_db.get(), "PRAGMA cache_spill=OFF", nullptr, nullptr, nullptr);
    // The connection lives as long as the window and a fold of the search
    // image reads the whole table through it: a reader's cache would keep
    // the table resident for good (43 MiB more on a million rows, where the
    // live index is held to 30 MiB) to make a fold a few % faster. SQLite's
    // own cache of 2 MiB holds what a batch changes.
    sqlite3_exec(m_db.get(), "PRAGMA cache_size=-2000", nullptr, nullptr, nullptr);

    const std::string columns = schema::kRowColumns;
    // Breadth first from the folder: each row comes after its folder's.
    const std::string selectBelow =
        "WITH RECURSIVE below(" + columns + ") AS (SELECT " + columns +
        " FROM files WHERE parent = ?1 UNION ALL SELECT f.id, f.parent, f.filename, f.type, f.size, f.mdate"
        " FROM below JOIN files AS f ON f.parent = below.id WHERE below.type = " +
        std::to_string(schema::kFolderType) + ") SELECT * FROM below";
    const std::string children = "SELECT " + columns + " FROM files WHERE parent = ?1";
    Result<LookupAdded> lookup = AddParentLookup(path);
    Status prepared = lookup ? Status() : Status(lookup.Failure());
    for (const auto& [statement, sql] : std::initializer_list<std::pair<SqliteStatement*, std::string>>{
             {&m_get, "SELECT " + columns + " FROM files WHERE id = ?1"},
             {&m_children, children},
             {&m_findFile, children + " AND filename = ?2 AND type <> 0"},
             {&m_insert, "INSERT INTO files (id, filename, parent, type, size, mdate) VALUES (?1, ?2, ?3, ?4, ?5, ?6)"},
             {&m_update, "UPDATE files SET parent = ?2, filename = ?3, type = ?4, size = ?5, mdate = ?6 WHERE id = ?1"},
             {&m_delete, "DELETE FROM files WHERE id = ?1"},
             {&m_below, selectBelow},
         })
        if (prepared)
            prepared = Prepare(*statement, sql);
    SqliteStatement maxId;
    if (prepared && (prepared = Prepare(maxId, "SELECT max(id) FROM files")) && sqlite3_step(maxId.get()) != SQLITE_ROW)
        prepared = SqliteError(m_db.get());
    if (!prepared) {
        Close();
        return prepared.Failure();
    }
    m_nextId = sqlite3_column_int64(maxId.get(), 0) + 1;
    return lookup;
}

Result<IndexTable::LookupAdded> IndexTable::AddParentLookup(const std::string& path)
{
    // In a transaction that holds off every other writer, so that the file's
    // change counter, one on after it, tells that nothing but the lookup
    // changed: the search image can then stay the index's, bound anew.
    if (Status begun = BeginOnOwnFile(); !begun)
        return begun.Failure();
    SqliteStatement exists;
    Status asked = Prepare(exists, std::string("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = '") +
                                       schema::kParentLookupName + "'");
    const int found = asked ? sqlite3_step(exists.get()) : SQLITE_ERROR;
    if (asked && found != SQLITE_DONE && found != SQLITE_ROW)
        asked = SqliteError(m_db.get());
    // Finalized here so that no read is still running when the transaction ends.
    exists.reset();
    if (!asked || found == SQLITE_ROW) {
        Rollback();
        if (!asked)
            return asked.Failure();
        return LookupAdded{};
    }
    // Both counters are read from the file itself, this one while the write lock keeps it still. A
    // counter that cannot be read is handed back as 0.
    const auto before = ReadChangeCounter(path);
    Status created = Run((std::string("CREATE INDEX ") + schema::kParentLookupName + " ON files(parent)").c_str());
    if (created)
        created = Run("COMMIT");
    // A COMMIT that fails, for instance because readers outlast the wait, can leave the
    // transaction open, so it is rolled back here as well.
    if (!created) {
        Rollback();
        return created.Failure();
    }
    const auto after = ReadChangeCounter(path);
    LookupAdded added;
    added.added = true;
    added.counterBefore = before ? *before : 0;
    added.counterAfter = after ? *after : 0;
    return added;
}

Status IndexTable::Begin() { return BeginOnOwnFile(); }
Status IndexTable::Commit() { return Run("COMMIT"); }
// Autocommit is off only inside a transaction. SQLite ends some failed transactions by itself, and
// a ROLLBACK after that would be an error, so this does nothing when none is open.
void IndexTable::Rollback()
{
    if (m_db && !sqlite3_get_autocommit(m_db.get()))
        sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// For statements that give no rows. The reset comes before the result is judged, so a failed
// statement can also be bound and run again.
Status IndexTable::Step(sqlite3_stmt* stmt)
{
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE)
        return SqliteError(m_db.get());
    return {};
}

// The row is read before the reset, which ends the life of SQLite's column memory. Without the
// reset the statement would stay active and keep its read lock. When nothing is found, `row` is
// left as it was.
Result<bool> IndexTable::ReadOne(sqlite3_stmt* stmt, Row& row)
{
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        ReadRow(stmt, row);
    Result<bool> found = rc == SQLITE_ROW;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        found = SqliteError(m_db.get());
    sqlite3_reset(stmt);
    return found;
}

Result<bool> IndexTable::Get(std::int64_t id, Row& row)
{
    sqlite3_stmt* stmt = m_get.get();
    sqlite3_bind_int64(stmt, 1, id);
    return ReadOne(stmt, row);
}

Result<bool> IndexTable::FindFile(std::int64_t parent, std::string_view name, Row& row)
{
    sqlite3_stmt* stmt = m_findFile.get();
    sqlite3_bind_int64(stmt, 1, parent);
    // SQLITE_STATIC makes SQLite use the caller's bytes without copying them, so they must last
    // until the bindings are cleared.
    sqlite3_bind_text64(stmt, 2, name.data(), name.size(), SQLITE_STATIC, SQLITE_UTF8);
    Result<bool> found = ReadOne(stmt, row);
    sqlite3_clear_bindings(stmt); // the name is the caller's
    return found;
}

Status IndexTable::Children(std::int64_t parent, std::vector<Row>& rows)
{
    return ReadAll(m_children.get(), parent, rows);
}

Status IndexTable::RowsBelow(std::int64_t id, std::vector<Row>& rows)
{
    return ReadAll(m_below.get(), id, rows);
}

// `rows` is emptied first, and after a failure it holds the rows read up to then, so callers must
// look at the status before using it.
Status IndexTable::ReadAll(sqlite3_stmt* stmt, std::int64_t key, std::vector<Row>& rows)
{
    rows.clear();
    sqlite3_bind_int64(stmt, 1, key);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        ReadRow(stmt, rows.emplace_back());
    Status read = rc == SQLITE_DONE ? Status() : Status(SqliteError(m_db.get()));
    sqlite3_reset(stmt);
    return read;
}

Result<std::int64_t> IndexTable::Insert(std::int64_t parent, std::string_view name, int type, std::int64_t size,
                                        std::int64_t mdate)
{
    sqlite3_stmt* stmt = m_insert.get();
    sqlite3_bind_int64(stmt, 1, m_nextId);
    sqlite3_bind_text64(stmt, 2, name.data(), name.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_int64(stmt, 3, parent);
    sqlite3_bind_int(stmt, 4, type);
    sqlite3_bind_int64(stmt, 5, size);
    sqlite3_bind_int64(stmt, 6, mdate);
    const Status done = Step(stmt);
    sqlite3_clear_bindings(stmt);
    if (!done)
        return done.Failure();
    // The id moves on only after the row is written, so a failed insert uses none up. It is never
    // moved back: if 42 is inserted and then deleted, the next row gets 43, where SQLite's own
    // choice could be 42 again.
    return m_nextId++;
}

// Rewrites every column but the id, so `row` must be complete. An id that is not in the table
// changes nothing and still counts as success.
Status IndexTable::Update(const Row& row)
{
    sqlite3_stmt* stmt = m_update.get();
    sqlite3_bind_int64(stmt, 1, row.id);
    sqlite3_bind_int64(stmt, 2, row.parent);
    sqlite3_bind_text64(stmt, 3, row.name.data(), row.name.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_int(stmt, 4, row.type);
    sqlite3_bind_int64(stmt, 5, row.size);
    sqlite3_bind_int64(stmt, 6, row.mdate);
    const Status done = Step(stmt);
    sqlite3_clear_bindings(stmt);
    return done;
}

// Removes this one row; rows below a folder stay unless they are deleted too. A missing id is no
// failure.
Status IndexTable::Delete(std::int64_t id)
{
    sqlite3_bind_int64(m_delete.get(), 1, id);
    return Step(m_delete.get());
}

Status IndexTable::ForEachFolder(const std::function<void(std::int64_t, std::string_view)>& visit)
{
    SqliteStatement folders;
    const std::string sql = "SELECT id, filename FROM files WHERE type = " + std::to_string(schema::kFolderType);
    if (Status prepared = Prepare(folders, sql); !prepared)
        return prepared;
    int rc;
    while ((rc = sqlite3_step(folders.get())) == SQLITE_ROW)
        visit(sqlite3_column_int64(folders.get(), 0), ColumnText(folders.get(), 1));
    if (rc != SQLITE_DONE)
        return SqliteError(m_db.get());
    return {};
}
