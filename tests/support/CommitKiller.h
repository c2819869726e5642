#pragma once

#include "index/IndexTable.h"
#include "support/ChildProcess.h"

#include <sqlite3.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

// Kills the process at the last step of a commit: SQLite has written and
// synced the rollback journal, written and synced the database, and is about
// to delete the journal, which is what makes the commit final. The process
// dies there, as in a power loss or a kill at that moment, and leaves the
// journal hot beside the database: the next connection that may write rolls
// the database back to what it was before the commit.
//
// Installed as SQLite's default file layer around the system's own, and
// armed from the moment the commit to be cut short may come; commits before
// that go through untouched. For a child process only (RunInChild): it is a
// setting of the whole process, and the process does not survive it.
class CommitKiller {
public:
    static bool Install()
    {
        sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
        if (!system)
            return false;
        Root() = system;
        static sqlite3_vfs wrapper;
        wrapper = *system;
        wrapper.zName = "commit-killer";
        wrapper.pNext = nullptr;
        wrapper.xDelete = &Delete;
        return sqlite3_vfs_register(&wrapper, 1) == SQLITE_OK;
    }
    static void Arm() { Armed().store(true); }

private:
    static sqlite3_vfs*& Root()
    {
        static sqlite3_vfs* root = nullptr;
        return root;
    }
    static std::atomic<bool>& Armed()
    {
        static std::atomic<bool> armed{false};
        return armed;
    }
    static bool IsJournal(const char* path)
    {
        constexpr const char kSuffix[] = "-journal";
        const std::size_t length = std::strlen(path), suffix = sizeof kSuffix - 1;
        return length > suffix && std::strcmp(path + length - suffix, kSuffix) == 0;
    }
    static int Delete(sqlite3_vfs*, const char* path, int syncFolder)
    {
        if (Armed().load() && IsJournal(path))
            kill(getpid(), SIGKILL);
        return Root()->xDelete(Root(), path, syncFolder);
    }
};

// Leaves the index at `path` as a writer killed at the last step of its
// commit leaves it: a row added, the database written and synced, the journal
// hot beside it. True when the writer, in a child process, died there.
inline bool LeaveChangeCutShort(const std::string& path)
{
    const int status = RunInChildForStatus([&] {
        IndexTable table;
        if (!CommitKiller::Install() || !table.Open(path))
            return 1;
        CommitKiller::Arm();
        if (!table.Begin() || !table.Insert(0, "/cut short", 0, 0, 0) || !table.Commit())
            return 2;
        return 3; // committed whole
    });
    return status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}
