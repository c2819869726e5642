#pragma once

#include "index/Sqlite.h"
#include "platform/Result.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;

// The rows left in the current insert batch, one count for every writer of
// the process: it starts at 1, so the process's first insert commits the
// transaction its caller began and begins the first batch, and nothing sets
// it back (neither Open, nor a new IndexDatabase, nor a new run), so a later
// run's first batch holds what was left of it. Atomic only so that writers
// on two threads never race on it; each still counts for all.
extern std::atomic<int> g_batchCountdown;

// One SQLite connection to an index file being filled: the table `files` with
// a row per folder and file, written in large transactions by an indexing run
// into a fresh file. Used by one thread at a time.
class IndexDatabase {
public:
    static constexpr int kBatchSize = 55600;

    IndexDatabase();
    ~IndexDatabase();
    IndexDatabase(const IndexDatabase&) = delete;
    IndexDatabase& operator=(const IndexDatabase&) = delete;

    // 1 when a connection is open (a missing file is created with its table),
    // 0 when the file can neither be opened nor created.
    int Open(const std::string& path);
    // 1 when a new connection is open and the table was created in it.
    int CreateDatabase(const std::string& path);
    // The new row's id, or -1 when the insert did not complete. `mdate` is a
    // FILETIME value; null stores 0. Commits and begins a transaction each
    // time g_batchCountdown runs out, then kBatchSize rows later; when either
    // fails, so does the insert (LastError says why).
    std::int64_t InsertRow(std::int64_t parent, std::string_view name, std::int64_t size, int type,
                           const std::uint64_t* mdate);
    // 1 when closed (or not open), 0 when SQLite refused to close.
    int Close();

    // A filling connection writes a scratch file that becomes the index only
    // once it is complete and swapped in; a crash must only cost the scratch
    // file, so it needs neither a journal nor synchronous writes.
    void UseScratchSettings();
    // "BEGIN TRANSACTION", "COMMIT" and the like; the error text of a failure
    // is kept in ErrorText(). Returns true on success.
    bool Execute(const char* sql);
    const char* ErrorText() const { return m_errmsg.get(); }
    // Why the latest statement of the connection failed.
    Error LastError() const;

    bool IsOpen() const { return m_db != nullptr; }
    sqlite3* Handle() const { return m_db.get(); }
    const std::string& Path() const { return m_path; }

private:
    struct ErrorTextFree {
        void operator()(char* text) const;
    };

    int OpenConnection(const std::string& path, int flags);

    SqliteConnection m_db;
    SqliteStatement m_insertStmt;
    std::unique_ptr<char, ErrorTextFree> m_errmsg;
    std::string m_path;
};
