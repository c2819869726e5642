#pragma once

#include "index/Sqlite.h"
#include "platform/Result.h"

#include <string>

struct sqlite3;

// A read-only connection to an existing index, for searching it: opened only
// once the file is found to hold the table `files` with its six columns, so
// that no file is ever created or changed by a reader, and a file that is no
// index of ours is refused with the reason. Used by one thread at a time.
class IndexReader {
public:
    // How long a read waits for an index another connection has locked
    // before it fails as busy.
    static constexpr int kBusyTimeoutMs = 2000;

    // Fails with NotFound (no such file), NotAnIndex (a folder, an empty file,
    // not a database, another program's database), Damaged, Busy (a lock held
    // too long, or a change its writer was killed in the middle of, which
    // only a writer may undo) or the system's reason.
    Status Open(const std::string& path);
    void Close();

    bool IsOpen() const { return m_db != nullptr; }
    sqlite3* Handle() const { return m_db.get(); }
    const std::string& Path() const { return m_path; }

private:
    Status CheckTable();

    SqliteConnection m_db;
    std::string m_path;
};
