#include "index/IndexTable.h"

#include "search/ImageBinding.h"
#include "search/ImageFile.h"

#include <sqlite3.h>

namespace {

// How long a change waits for searches that hold the index, before it fails
// and is tried again later.
constexpr int kBusyMilliseconds = 10000;

constexpr const char* kColumns = "id, parent, filename, type, size, mdate";

std::string_view Text(sqlite3_stmt* stmt, int column)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
                : std::string_view();
}

} // namespace

void IndexTable::ConnectionCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void IndexTable::StatementFinalizer::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

IndexTable::IndexTable() = default;
IndexTable::~IndexTable() { Close(); }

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
}

bool IndexTable::Fail()
{
    m_error = m_db ? sqlite3_errmsg(m_db.get()) : "the index is not open";
    return false;
}

bool IndexTable::Run(const char* sql)
{
    return sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK || Fail();
}

bool IndexTable::Prepare(Statement& statement, const char* sql)
{
    sqlite3_stmt* stmt = nullptr;
    const int rc = sqlite3_prepare_v2(m_db.get(), sql, -1, &stmt, nullptr);
    statement.reset(stmt);
    return rc == SQLITE_OK || Fail();
}

bool IndexTable::Open(const std::string& path)
{
    Close();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    m_db.reset(db);
    if (rc != SQLITE_OK) {
        m_error = db ? sqlite3_errmsg(db) : "out of memory";
        Close();
        return false;
    }
    sqlite3_busy_timeout(m_db.get(), kBusyMilliseconds);
    // A batch keeps its changes in memory until it commits: spilling them to
    // the file before would lock every search out for the rest of the batch.
    sqlite3_exec(m_db.get(), "PRAGMA cache_spill=OFF", nullptr, nullptr, nullptr);

    // Breadth first from the folder: each row comes after its folder's.
    const std::string selectBelow =
        std::string("WITH RECURSIVE below(") + kColumns + ") AS (SELECT " + kColumns +
        " FROM files WHERE parent = ?1 UNION ALL SELECT f.id, f.parent, f.filename, f.type, f.size, f.mdate"
        " FROM below JOIN files AS f ON f.parent = below.id WHERE below.type = 0) SELECT * FROM below";
    const std::string get = std::string("SELECT ") + kColumns + " FROM files WHERE id = ?1";
    const std::string children = std::string("SELECT ") + kColumns + " FROM files WHERE parent = ?1";
    if (!AddParentLookup(path) || !Prepare(m_get, get.c_str()) ||
        !Prepare(m_children, children.c_str()) || !Prepare(m_findFile, (children + " AND filename = ?2 AND type <> 0").c_str()) ||
        !Prepare(m_insert, "INSERT INTO files (id, filename, parent, type, size, mdate) VALUES (?1, ?2, ?3, ?4, ?5, ?6)") ||
        !Prepare(m_update, "UPDATE files SET parent = ?2, filename = ?3, type = ?4, size = ?5, mdate = ?6 WHERE id = ?1") ||
        !Prepare(m_delete, "DELETE FROM files WHERE id = ?1") || !Prepare(m_below, selectBelow.c_str())) {
        Close();
        return false;
    }

    Statement maxId;
    if (!Prepare(maxId, "SELECT max(id) FROM files") || sqlite3_step(maxId.get()) != SQLITE_ROW) {
        Fail();
        Close();
        return false;
    }
    m_nextId = sqlite3_column_int64(maxId.get(), 0) + 1;
    return true;
}

bool IndexTable::AddParentLookup(const std::string& path)
{
    // In a transaction that holds off every other writer, so that the file's
    // change counter, one on after it, tells that nothing but the lookup
    // changed: the search image then stays the index's, bound anew, rather
    // than being made again from every row.
    if (!Run("BEGIN IMMEDIATE"))
        return false;
    Statement exists;
    if (!Prepare(exists, "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = 'files_parent'")) {
        Rollback();
        return false;
    }
    const int found = sqlite3_step(exists.get());
    exists.reset();
    if (found != SQLITE_DONE) {
        if (found != SQLITE_ROW)
            Fail();
        Rollback();
        return found == SQLITE_ROW;
    }
    image_format::Binding before, after;
    const bool bound = ReadBinding(m_db.get(), path, before) && before.stamp != 0;
    if (!Run("CREATE INDEX files_parent ON files(parent)") || !Run("COMMIT")) {
        Rollback();
        return false;
    }
    std::string ignored; // then the image is made again from the rows, as for any image not the index's
    if (bound && ReadBinding(m_db.get(), path, after) && after.stamp == before.stamp &&
        after.changeCounter == before.changeCounter + 1)
        RebindImageFile(ImagePathOf(path), before, after, ignored);
    return true;
}

bool IndexTable::Begin() { return Run("BEGIN"); }
bool IndexTable::Commit() { return Run("COMMIT"); }
void IndexTable::Rollback()
{
    if (m_db && !sqlite3_get_autocommit(m_db.get()))
        sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

bool IndexTable::Step(sqlite3_stmt* stmt)
{
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE || Fail();
}

void IndexTable::ReadRow(sqlite3_stmt* stmt, Row& row)
{
    row.id = sqlite3_column_int64(stmt, 0);
    row.parent = sqlite3_column_int64(stmt, 1);
    row.name = Text(stmt, 2);
    row.type = sqlite3_column_int(stmt, 3);
    row.size = sqlite3_column_int64(stmt, 4);
    row.mdate = sqlite3_column_int64(stmt, 5);
}

bool IndexTable::ReadOne(sqlite3_stmt* stmt, Row& row)
{
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        ReadRow(stmt, row);
    else if (rc != SQLITE_DONE)
        Fail();
    sqlite3_reset(stmt);
    return rc == SQLITE_ROW;
}

bool IndexTable::Get(std::int64_t id, Row& row)
{
    m_error.clear();
    sqlite3_stmt* stmt = m_get.get();
    sqlite3_bind_int64(stmt, 1, id);
    return ReadOne(stmt, row);
}

bool IndexTable::FindFile(std::int64_t parent, std::string_view name, Row& row)
{
    m_error.clear();
    sqlite3_stmt* stmt = m_findFile.get();
    sqlite3_bind_int64(stmt, 1, parent);
    sqlite3_bind_text64(stmt, 2, name.data(), name.size(), SQLITE_STATIC, SQLITE_UTF8);
    const bool found = ReadOne(stmt, row);
    sqlite3_clear_bindings(stmt); // the name is the caller's
    return found;
}

bool IndexTable::Children(std::int64_t parent, std::vector<Row>& rows)
{
    return ReadAll(m_children.get(), parent, rows);
}

bool IndexTable::RowsBelow(std::int64_t id, std::vector<Row>& rows)
{
    return ReadAll(m_below.get(), id, rows);
}

bool IndexTable::ReadAll(sqlite3_stmt* stmt, std::int64_t key, std::vector<Row>& rows)
{
    rows.clear();
    sqlite3_bind_int64(stmt, 1, key);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
        ReadRow(stmt, rows.emplace_back());
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE || Fail();
}

std::int64_t IndexTable::Insert(std::int64_t parent, std::string_view name, int type, std::int64_t size,
                                std::int64_t mdate)
{
    sqlite3_stmt* stmt = m_insert.get();
    sqlite3_bind_int64(stmt, 1, m_nextId);
    sqlite3_bind_text64(stmt, 2, name.data(), name.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_int64(stmt, 3, parent);
    sqlite3_bind_int(stmt, 4, type);
    sqlite3_bind_int64(stmt, 5, size);
    sqlite3_bind_int64(stmt, 6, mdate);
    const bool done = Step(stmt);
    sqlite3_clear_bindings(stmt);
    return done ? m_nextId++ : 0;
}

bool IndexTable::Update(const Row& row)
{
    sqlite3_stmt* stmt = m_update.get();
    sqlite3_bind_int64(stmt, 1, row.id);
    sqlite3_bind_int64(stmt, 2, row.parent);
    sqlite3_bind_text64(stmt, 3, row.name.data(), row.name.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_int(stmt, 4, row.type);
    sqlite3_bind_int64(stmt, 5, row.size);
    sqlite3_bind_int64(stmt, 6, row.mdate);
    const bool done = Step(stmt);
    sqlite3_clear_bindings(stmt);
    return done;
}

bool IndexTable::Delete(std::int64_t id)
{
    sqlite3_bind_int64(m_delete.get(), 1, id);
    return Step(m_delete.get());
}

bool IndexTable::ForEachFolder(const std::function<void(std::int64_t, std::string_view)>& visit)
{
    Statement folders;
    if (!Prepare(folders, "SELECT id, filename FROM files WHERE type = 0"))
        return false;
    int rc;
    while ((rc = sqlite3_step(folders.get())) == SQLITE_ROW)
        visit(sqlite3_column_int64(folders.get(), 0), Text(folders.get(), 1));
    return rc == SQLITE_DONE || Fail();
}
