#include "live/LiveSweep.h"

#include "index/IndexReader.h"
#include "index/Sqlite.h"
#include "indexer/FileTime.h"
#include "platform/DirectoryListing.h"
#include "platform/FolderContents.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>

namespace {

// Folders read from the index at a time: each read is short, so that the
// live index's commits never wait long for the sweep.
constexpr int kFoldersPerRead = 64;
} // namespace

struct LiveSweep::Folder {
    std::int64_t id = 0;
    std::int64_t parent = 0;
    std::int64_t mdate = 0;
    std::string path;
};

struct LiveSweep::File {
    std::string name;
    int type = 0;
    std::int64_t size = 0;
    std::int64_t mdate = 0;
};

LiveSweep::LiveSweep(std::string indexPath, std::chrono::milliseconds round, std::function<void()> found,
                         std::function<void()> roundDone)
    : m_indexPath(std::move(indexPath)), m_rules(Exclusions(), m_indexPath), m_round(round),
      m_found(std::move(found)), m_roundDone(std::move(roundDone))
{
}

LiveSweep::~LiveSweep() = default;

Status LiveSweep::Start() { return m_thread.Start([this] { Run(); }); }

void LiveSweep::RequestStop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_stopped.notify_all();
}

std::vector<std::int64_t> LiveSweep::TakeChanged()
{
    std::vector<std::int64_t> changed;
    {
        std::lock_guard lock(m_mutex);
        changed.swap(m_changed);
    }
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    return changed;
}

void LiveSweep::Run()
{
    while (SweepRound()) {
    }
}

bool LiveSweep::WaitUntil(std::chrono::steady_clock::time_point until)
{
    std::unique_lock lock(m_mutex);
    return !m_stopped.wait_until(lock, until, [&] { return m_stop; });
}

bool LiveSweep::Stopping()
{
    std::lock_guard lock(m_mutex);
    return m_stop;
}

void LiveSweep::Report(const std::vector<std::int64_t>& changed)
{
    if (changed.empty())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_changed.insert(m_changed.end(), changed.begin(), changed.end());
    }
    m_found();
}

bool LiveSweep::SweepRound()
{
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + m_round;
    ++m_rounds;
    // Opened each round, so that an index put in place meanwhile is the one
    // swept; one that cannot be read now is tried again next round.
    IndexReader reader;
    if (!reader.Open(m_indexPath) || !Prepare(reader.Handle()))
        return WaitUntil(end);

    // Folders in the order of their ids, and the round's time spent in step
    // with them: each is looked at once a round, about when its turn comes.
    std::int64_t lastId = 0;
    if (sqlite3_step(m_lastId.get()) == SQLITE_ROW)
        lastId = sqlite3_column_int64(m_lastId.get(), 0);
    sqlite3_reset(m_lastId.get());
    std::vector<Folder> folders;
    std::vector<std::int64_t> changed;
    for (std::int64_t after = 0; ReadFolders(after, folders) && !folders.empty(); after = folders.back().id) {
        for (const Folder& folder : folders) {
            if (Stopping())
                return false;
            const bool withFiles = (static_cast<std::uint64_t>(folder.id) + m_rounds) % kFileRounds == 0;
            if (HasChanged(folder, withFiles))
                changed.push_back(folder.id);
        }
        Report(changed);
        changed.clear();
        const double share = lastId > 0 ? std::min(1.0, static_cast<double>(folders.back().id) / lastId) : 1.0;
        if (!WaitUntil(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(m_round * share)))
            return false;
    }
    m_folders.reset();
    m_children.reset();
    m_lastId.reset();
    reader.Close();
    if (m_roundDone)
        m_roundDone();
    return WaitUntil(end);
}

bool LiveSweep::Prepare(sqlite3* db)
{
    auto folders = PrepareSql(db, "SELECT id, parent, filename, mdate FROM files WHERE type = 0 AND id > ?1 "
                                  "ORDER BY id LIMIT ?2");
    auto children = PrepareSql(db, "SELECT filename, type, size, mdate FROM files WHERE parent = ?1");
    auto lastId = PrepareSql(db, "SELECT max(id) FROM files");
    if (!folders || !children || !lastId)
        return false;
    m_folders = std::move(*folders);
    m_children = std::move(*children);
    m_lastId = std::move(*lastId);
    return true;
}

bool LiveSweep::ReadFolders(std::int64_t after, std::vector<Folder>& folders)
{
    folders.clear();
    sqlite3_stmt* stmt = m_folders.get();
    sqlite3_bind_int64(stmt, 1, after);
    sqlite3_bind_int(stmt, 2, kFoldersPerRead);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        Folder& folder = folders.emplace_back();
        folder.id = sqlite3_column_int64(stmt, 0);
        folder.parent = sqlite3_column_int64(stmt, 1);
        folder.path = ColumnText(stmt, 2);
        folder.mdate = sqlite3_column_int64(stmt, 3);
    }
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE;
}

bool LiveSweep::ReadChildren(std::int64_t folder, std::vector<File>& files, std::size_t& count)
{
    files.clear();
    count = 0;
    sqlite3_stmt* stmt = m_children.get();
    sqlite3_bind_int64(stmt, 1, folder);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        ++count;
        const int type = sqlite3_column_int(stmt, 1);
        if (type == FILETYPE_FOLDER)
            continue; // looked at as a folder of its own
        File& file = files.emplace_back();
        file.name = ColumnText(stmt, 0);
        file.type = type;
        file.size = sqlite3_column_int64(stmt, 2);
        file.mdate = sqlite3_column_int64(stmt, 3);
    }
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE;
}

bool LiveSweep::HasChanged(const Folder& folder, bool withFiles)
{
    if (!m_rules.MayHoldRows(folder.path, folder.parent == 0))
        return false; // kept, never entered
    std::size_t children = 0;
    const UniqueFd fd = OpenFolderPath(folder.path);
    if (!fd.IsOpen()) {
        switch (EntryRules::WhenNotOpened(errno)) {
        case EntryRules::Unopened::Unreadable:
            // Closed to the user: it keeps its row, without what was below it.
            return ReadChildren(folder.id, m_files, children) && children > 0;
        case EntryRules::Unopened::Replaced:
            return true; // its own folder's listing tells what it became
        case EntryRules::Unopened::Failure:
            break;
        }
        return false;
    }
    struct statx self;
    if (statx(fd.Get(), "", AT_EMPTY_PATH, STATX_MTIME | STATX_TYPE | STATX_INO, &self) != 0)
        return false;
    if (folder.parent != 0 && IsMountRootAt(fd.Get(), self))
        return false; // another file system: recorded, never entered
    // The index's own files change its folder with every batch.
    const bool own = m_rules.IsOwnFolder(makedev(self.stx_dev_major, self.stx_dev_minor), self.stx_ino);
    if (!own && static_cast<std::int64_t>(FileTimeOf(self.stx_mtime)) != folder.mdate)
        return true;
    if (!withFiles)
        return false;
    if (!ReadChildren(folder.id, m_files, children))
        return false;
    for (const File& file : m_files) {
        EntryStatus status;
        const int error = StateEntryAt(fd.Get(), file.name.c_str(), status) ? 0 : errno;
        if (error == ENOENT || (error == 0 && S_ISDIR(status.mode)))
            return true;
        // The row the live index would make of it now.
        const EntryRules::FileRow row = m_rules.FileRowOf({file.name, DT_UNKNOWN, error, &status});
        if (row.size != file.size || row.mdate != file.mdate || row.type != file.type)
            return true;
    }
    // No rows below it, yet entries in it: it could not be read when it was
    // listed, and can now.
    DirectoryListing::Entry entry;
    return children == 0 && !own && m_listing.Read(fd.Get()) && m_listing.Next(entry);
}
