#include "live/LiveUpdater.h"

#include "indexer/PathLimit.h"

#include "indexer/FileTime.h"
#include "platform/DirectoryListing.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <tuple>

namespace {

// What the walk asks of every entry: as the indexing run does.
constexpr unsigned kStatMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME;

std::string JoinPath(std::string_view folder, std::string_view name)
{
    std::string path(folder);
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
    return path;
}

std::string_view BaseName(std::string_view path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool IsFolderRow(const IndexTable::Row& row) { return row.type == FILETYPE_FOLDER; }

// The folder open at `fd` may be entered: it is a root, or of the same mount
// as the folder above it (a mount point shows another file system, walked as
// a drive of its own or not at all).
bool MayEnter(int fd, bool root) { return root || !IsMountRootAt(fd); }

} // namespace

LiveUpdater::LiveUpdater(IndexTable& table, FolderWatcher& watcher, const std::string& indexPath,
                         const std::atomic<bool>& stop, Exclusions excluded)
    : m_table(table), m_watcher(watcher), m_stop(stop), m_asked(std::move(excluded)), m_excluded(m_asked)
{
    const auto slash = indexPath.find_last_of('/');
    if (slash != std::string::npos) {
        m_indexFolder = slash == 0 ? "/" : indexPath.substr(0, slash);
        m_indexName = indexPath.substr(slash + 1);
    }
}

bool LiveUpdater::IsOwnFile(std::string_view folder, std::string_view name) const
{
    // The files the program keeps beside its index: the index, its journals
    // ("-journal" and the files SQLite would keep in other modes), its search
    // image and overlay (".image", ".overlay", and the files they are written
    // into first), a run's scratch files ("Lum….tmp" and theirs) and the
    // search timings. Indexing them would change the index with every write
    // of its own.
    if (m_indexName.empty() || folder != m_indexFolder)
        return false;
    if (name.substr(0, m_indexName.size()) == m_indexName)
        return name.size() == m_indexName.size() || name[m_indexName.size()] == '-' ||
               name[m_indexName.size()] == '.';
    return (name.substr(0, 3) == "Lum" && name.find(".tmp") != std::string_view::npos) || name == "timings.txt";
}

bool LiveUpdater::IsExcluded(std::string_view folder, std::string_view name, bool isFolder) const
{
    if (m_excluded.IsEmpty())
        return false;
    return m_excluded.SkipsName(name) || (isFolder && m_excluded.SkipsFolder(JoinPath(folder, name)));
}

Status LiveUpdater::WatchIndexedFolders(const std::string& home)
{
    // The index's roots are walked as their own, each never from another.
    std::vector<IndexTable::Row> rootRows;
    if (Status read = m_table.Children(0, rootRows); !read)
        return read.Failure().In("Cannot read the index");
    std::vector<std::string> roots;
    for (const IndexTable::Row& row : rootRows)
        roots.push_back(row.name);
    m_excluded = m_asked.ForRoots(roots);

    // Home first, then the rest; each shallow before deep. Only ids and
    // keys are kept while sorting, so that a large index costs little here.
    struct Order {
        bool outsideHome;
        std::uint32_t depth;
        std::int64_t id;
        bool operator<(const Order& other) const
        {
            return std::tie(outsideHome, depth, id) < std::tie(other.outsideHome, other.depth, other.id);
        }
    };
    m_home = home;
    while (m_home.size() > 1 && m_home.back() == '/')
        m_home.pop_back();
    std::vector<Order> order;
    const Status read = m_table.ForEachFolder([&](std::int64_t id, std::string_view path) {
        if (m_excluded.LeavesOut(path))
            return; // an index made before the exclusions: left for its folder's next listing
        if (path == m_indexFolder)
            m_indexFolderRow = id;
        const auto depth = static_cast<std::uint32_t>(std::count(path.begin(), path.end(), '/'));
        order.push_back({!IsInHome(path), depth, id});
    });
    if (!read)
        return read.Failure().In("Cannot read the index");
    std::sort(order.begin(), order.end());
    m_folderCount = order.size();

    IndexTable::Row row;
    for (const Order& folder : order) {
        if (m_stop.load(std::memory_order_relaxed) || m_watcher.WatchCount() >= m_watcher.Budget())
            break;
        if (const auto found = m_table.Get(folder.id, row); !found || !*found)
            continue;
        const UniqueFd fd = OpenFolderPath(row.name);
        if (fd.IsOpen() && MayEnter(fd.Get(), row.parent == 0))
            EnsureWatched(row.id, fd.Get());
        else if (!fd.IsOpen() && (errno == EACCES || errno == EPERM)) {
            NoteUnreadable(row);
            m_closedAtStart.push_back(row.id);
        }
        if (m_watchOfRow.count(row.id)) {
            m_givable.push_back(row.id);
            m_homeGivable += folder.outsideHome ? 0 : 1;
        }
    }
    m_nextGivable = m_givable.size();
    // Watching the index's folders is no batch, and nothing of it is ever
    // undone: the undo records of a hundred thousand watches would only
    // stay in memory until the first change.
    m_batch = Batch();
    return {};
}

bool LiveUpdater::IsInHome(std::string_view path) const
{
    return !m_home.empty() && path.substr(0, m_home.size()) == m_home &&
           (path.size() == m_home.size() || path[m_home.size()] == '/' || m_home == "/");
}

Result<IndexChanges> LiveUpdater::Apply(const std::vector<WatchEvent>& events, std::vector<WatchEvent>& later)
{
    m_batch = Batch();
    m_failure.reset();
    m_later = &later;
    m_entriesSinceRead = 0;
    const bool overflow = std::any_of(events.begin(), events.end(),
                                      [](const WatchEvent& event) { return event.kind == WatchEvent::Kind::Overflow; });
    if (overflow)
        m_resyncAll = true;
    if (Status begun = m_table.Begin(); !begun)
        return begun.Failure().In("Cannot update the index");

    if (m_resyncAll) {
        ++m_fullRescans;
        // Events were lost: every watched folder is listed again. Watches of
        // folders that are gone end with their last events, and the folder's
        // row is looked at whole from its own folder's listing: it lost its
        // watch, so nothing else would list it again (another folder may
        // stand at its path by now).
        for (const WatchEvent& event : events)
            if (event.kind == WatchEvent::Kind::FolderGone && event.watchEnded) {
                const std::int64_t folder = RowOfWatch(event.watch);
                ForgetWatch(event.watch);
                if (folder != 0)
                    MarkFolderItself(folder);
            }
        std::vector<std::int64_t> watched;
        watched.reserve(m_watchOfRow.size());
        for (const auto& [row, watch] : m_watchOfRow)
            watched.push_back(row);
        std::sort(watched.begin(), watched.end());
        for (const std::int64_t row : watched)
            MarkDirty(row);
        // A folder closed to the user since the index was made keeps its row
        // without what is below it, as a fresh run would leave it; it has no
        // watch, so it is listed here by name.
        for (const std::int64_t row : m_closedAtStart)
            MarkDirty(row);
    } else {
        MarkEvents(events);
    }
    for (const std::int64_t row : m_relist)
        MarkDirty(row);
    const bool done = !m_failure && SyncDirty();
    if (done)
        if (Status committed = m_table.Commit(); !committed)
            Fail(committed.Failure().In("Cannot update the index"));
    m_later = nullptr;
    if (m_failure) {
        m_table.Rollback();
        UndoWatchChanges();
        m_resyncAll = true;
        return *m_failure;
    }
    for (const int watch : m_batch.unwatch)
        if (RowOfWatch(watch) == 0)
            m_watcher.Remove(watch);
    if (m_resyncAll)
        m_closedAtStart.clear();
    m_relist.clear();
    m_folderCount = m_folderCount + m_batch.foldersAdded - std::min(m_batch.foldersRemoved, m_folderCount);
    m_resyncAll = false;
    return ChangesOfBatch();
}

void LiveUpdater::RelistFolders(const std::vector<std::int64_t>& folders)
{
    m_relist.insert(m_relist.end(), folders.begin(), folders.end());
}

void LiveUpdater::MarkEvents(const std::vector<WatchEvent>& events)
{
    // A rename's two halves share a cookie; both are needed to place it.
    std::unordered_map<std::uint32_t, std::size_t> from;
    std::unordered_set<std::uint32_t> paired;
    for (std::size_t i = 0; i < events.size(); ++i)
        if (events[i].cookie != 0 && events[i].kind == WatchEvent::Kind::MovedFrom)
            from.emplace(events[i].cookie, i);
    for (const WatchEvent& event : events)
        if (event.cookie != 0 && event.kind == WatchEvent::Kind::MovedTo && from.count(event.cookie))
            paired.insert(event.cookie);

    for (const WatchEvent& event : events) {
        if (m_failure)
            return;
        const std::int64_t folder = RowOfWatch(event.watch);
        if (folder == 0)
            continue; // a folder no longer in the index
        // The index's own files change with every batch: not a change to apply.
        if (folder == m_indexFolderRow && IsOwnFile(m_indexFolder, event.name))
            continue;
        switch (event.kind) {
        case WatchEvent::Kind::Created:
        case WatchEvent::Kind::Deleted:
            MarkDirty(folder);
            MarkEntry(folder, event.name, true);
            break;
        case WatchEvent::Kind::MovedFrom:
            MarkDirty(folder);
            if (!paired.count(event.cookie))
                MarkEntry(folder, event.name, true);
            break;
        case WatchEvent::Kind::MovedTo:
            MarkDirty(folder);
            if (paired.count(event.cookie)) {
                const WatchEvent& source = events[from[event.cookie]];
                const std::int64_t sourceFolder = RowOfWatch(source.watch);
                if (event.isFolder && sourceFolder != 0 && MoveFolder(sourceFolder, source.name, folder, event.name)) {
                    // What earlier events of this batch asked of it by its old
                    // name (its mode changed, say) is asked under the new one:
                    // a folder without a watch of its own has no other way to
                    // be listed again.
                    if (const auto asked = m_batch.entries.find({sourceFolder, source.name});
                        asked != m_batch.entries.end()) {
                        const bool whole = asked->second;
                        MarkEntry(folder, event.name, whole);
                    }
                    break;
                }
            }
            MarkEntry(folder, event.name, true);
            break;
        case WatchEvent::Kind::ClosedWrite:
        case WatchEvent::Kind::Modified:
            MarkFileChanged(folder, event.name, event.isFolder);
            break;
        case WatchEvent::Kind::Attrib:
            if (event.name.empty() || event.isFolder) {
                // A folder's mode decides whether its contents are indexed.
                MarkDirty(folder);
                MarkEntry(folder, event.name, false);
            } else {
                MarkFileChanged(folder, event.name, false);
            }
            break;
        case WatchEvent::Kind::FolderGone:
            if (event.watchEnded)
                ForgetWatch(event.watch);
            if (event.watchEnded || !m_batch.moved.count(folder))
                MarkFolderItself(folder);
            break;
        case WatchEvent::Kind::Overflow:
            break;
        }
    }
}

void LiveUpdater::MarkDirty(std::int64_t folder)
{
    if (m_batch.dirtySet.insert(folder).second)
        m_batch.dirty.push_back(folder);
}

void LiveUpdater::MarkEntry(std::int64_t folder, std::string_view name, bool whole)
{
    if (name.empty())
        return;
    bool& mark = m_batch.entries[{folder, std::string(name)}];
    mark = mark || whole;
}

void LiveUpdater::MarkFolderItself(std::int64_t folder)
{
    // Whatever happened to a watched folder, its own folder's listing tells
    // where it is now; a root is looked at itself.
    IndexTable::Row row;
    if (!Found(m_table.Get(folder, row)))
        return;
    if (row.parent == 0) {
        MarkDirty(folder);
        return;
    }
    MarkEntry(row.parent, BaseName(row.name), true);
    // Listed already in this batch: once more, now that the folder is known gone.
    if (m_batch.synced.count(row.parent) && m_batch.relisted.insert(row.parent).second) {
        m_batch.synced.erase(row.parent);
        m_batch.dirty.push_back(row.parent);
    }
    MarkDirty(row.parent);
}

bool LiveUpdater::FindChild(std::int64_t folder, std::string_view path, std::string_view name, IndexTable::Row& row)
{
    std::vector<IndexTable::Row> children;
    if (Status read = m_table.Children(folder, children); !read)
        return Fail(read.Failure().In("Cannot read the index"));
    const std::string folderPath = JoinPath(path, name);
    for (IndexTable::Row& child : children)
        if (IsFolderRow(child) ? child.name == folderPath : child.name == name) {
            row = std::move(child);
            return true;
        }
    return false;
}

bool LiveUpdater::MoveFolder(std::int64_t fromFolder, const std::string& fromName, std::int64_t toFolder,
                              const std::string& toName)
{
    IndexTable::Row from, to, moving, replaced;
    if (!Found(m_table.Get(fromFolder, from)) || !Found(m_table.Get(toFolder, to)) || !IsFolderRow(from) ||
        !IsFolderRow(to))
        return false;
    if (!FindChild(fromFolder, from.name, fromName, moving) || !IsFolderRow(moving))
        return false;
    // Moved where it is left out: its rows go as its old folder is listed.
    if (IsExcluded(to.name, toName, true))
        return false;
    // Into a folder that the rows still show below it: an earlier move has not
    // been placed yet (its far side unwatched), so this one cannot be either.
    if (to.id == moving.id || (to.name.size() > moving.name.size() && to.name[moving.name.size()] == '/' &&
                               to.name.compare(0, moving.name.size(), moving.name) == 0))
        return false;
    // What the rename replaced goes, rows below it too.
    if (FindChild(toFolder, to.name, toName, replaced) && replaced.id != moving.id && !RemoveTree(replaced))
        return false;

    const std::string oldPath = moving.name;
    const std::string newPath = JoinPath(to.name, toName);
    std::vector<IndexTable::Row> below;
    if (Status read = m_table.RowsBelow(moving.id, below); !read)
        return Fail(read.Failure().In("Cannot read the index"));
    moving.parent = toFolder;
    moving.name = newPath;
    if (Status updated = m_table.Update(moving); !updated)
        return Fail(updated.Failure().In("Cannot update the index"));
    Record(moving.id, Change::Changed);
    for (IndexTable::Row& row : below) {
        if (!IsFolderRow(row))
            continue;
        if (row.name.compare(0, oldPath.size(), oldPath) != 0 || row.name.size() <= oldPath.size() ||
            row.name[oldPath.size()] != '/') {
            MarkEntry(toFolder, toName, true); // a path that does not fit: list the folder whole
            continue;
        }
        row.name.replace(0, oldPath.size(), newPath);
        if (Status updated = m_table.Update(row); !updated)
            return Fail(updated.Failure().In("Cannot update the index"));
        Record(row.id, Change::Changed);
    }
    m_batch.moved.insert(moving.id);
    return true;
}

void LiveUpdater::MarkFileChanged(std::int64_t folder, const std::string& name, bool isFolder)
{
    // A file written or touched is looked at alone, unless its folder has
    // many such: then one listing costs less than a lookup each. A burst of
    // writes to one file is one look, however many events it made.
    constexpr std::size_t kMostFilesAlone = 8;
    std::vector<std::string>& files = m_batch.files[folder];
    if (std::find(files.begin(), files.end(), name) != files.end())
        return;
    if (isFolder || name.empty() || files.size() >= kMostFilesAlone)
        MarkDirty(folder);
    else
        files.push_back(name);
}

bool LiveUpdater::SyncDirty()
{
    // Marking may go on while folders are listed (a folder found gone marks
    // its own folder), so the list is walked by index.
    for (; m_batch.nextDirty < m_batch.dirty.size(); ++m_batch.nextDirty)
        if (!SyncTree(m_batch.dirty[m_batch.nextDirty], false))
            return false;
    // Files changed in folders not listed: each brought in line alone, or
    // its folder listed after all when that cannot be done exactly.
    for (const auto& [folder, names] : m_batch.files) {
        if (m_batch.dirtySet.count(folder))
            continue;
        for (const std::string& name : names)
            if (!SyncFile(folder, name)) {
                if (m_failure)
                    return false;
                MarkDirty(folder);
                break;
            }
    }
    for (; m_batch.nextDirty < m_batch.dirty.size(); ++m_batch.nextDirty)
        if (!SyncTree(m_batch.dirty[m_batch.nextDirty], false))
            return false;
    return true;
}

bool LiveUpdater::SyncFile(std::int64_t folderId, const std::string& name)
{
    IndexTable::Row folder, row;
    if (!Found(m_table.Get(folderId, folder)))
        return !m_failure;
    if (!IsFolderRow(folder) || IsOwnFile(folder.name, name) || m_excluded.SkipsName(name))
        return true;
    const UniqueFd fd = OpenFolderPath(folder.name);
    struct statx status;
    if (!fd.IsOpen() || !StatEntryAt(fd.Get(), name.c_str(), kStatMask, status) || S_ISDIR(status.stx_mode))
        return false;
    if (!Found(m_table.FindFile(folderId, name, row)))
        return false;
    const auto size = static_cast<std::int64_t>(status.stx_size);
    const auto mdate = static_cast<std::int64_t>(FileTimeOf(status.stx_mtime));
    const int type = m_types.TypeOf(name, status.stx_mode);
    if (row.size == size && row.mdate == mdate && row.type == type)
        return true;
    row.size = size;
    row.mdate = mdate;
    row.type = type;
    if (Status updated = m_table.Update(row); !updated)
        return Fail(updated.Failure().In("Cannot update the index"));
    Record(row.id, Change::Changed);
    return true;
}

bool LiveUpdater::SyncTree(std::int64_t folder, bool whole)
{
    std::vector<std::pair<std::int64_t, bool>> pending{{folder, whole}};
    while (!pending.empty()) {
        const auto [next, nextWhole] = pending.back();
        pending.pop_back();
        if (!SyncFolder(next, nextWhole, pending))
            return false;
    }
    return true;
}

bool LiveUpdater::SyncFolder(std::int64_t id, bool whole, std::vector<std::pair<std::int64_t, bool>>& pending)
{
    if (m_stop.load(std::memory_order_relaxed))
        return Fail(Error("Stopped", ErrorCode::Stopped));
    const auto synced = m_batch.synced.find(id);
    if (synced != m_batch.synced.end() && (synced->second || !whole))
        return true;
    m_batch.synced[id] = whole;

    IndexTable::Row folder;
    if (!Found(m_table.Get(id, folder)))
        return !m_failure;
    if (!IsFolderRow(folder))
        return true;
    // Kept, not entered, as an indexing run does.
    if (folder.name.size() > kMaxPathBytes)
        return RemoveChildren(id);
    // Excluded since the index was made: nothing below it is kept.
    if (folder.parent != 0 && m_excluded.LeavesOut(folder.name))
        return RemoveChildren(id);

    UniqueFd fd = OpenFolderPath(folder.name);
    if (!fd.IsOpen()) {
        switch (errno) {
        case EACCES:
        case EPERM:
            // A folder the user may not read keeps its row, without children,
            // and the time its status gives, as in the indexing run.
            NoteUnreadable(folder);
            return KeepTimeOfClosed(folder) && RemoveChildren(id);
        case ENOENT:
        case ENOTDIR:
        case ELOOP:
            if (folder.parent == 0)
                return RemoveChildren(id); // a root keeps its row
            MarkFolderItself(id);
            return !m_failure;
        default:
            return Fail(Error::FromErrno(errno, "Cannot read the folder " + folder.name));
        }
    }
    if (!MayEnter(fd.Get(), folder.parent == 0))
        return RemoveChildren(id);
    struct statx self;
    if (statx(fd.Get(), "", AT_EMPTY_PATH, kStatMask, &self) != 0)
        return Fail(Error::FromErrno(errno, "Cannot read the folder " + folder.name));
    const dev_t device = makedev(self.stx_dev_major, self.stx_dev_minor);

    // Watched before it is listed: what changes after the listing is reported.
    const auto change = m_batch.changes.find(id);
    const bool isNew = change != m_batch.changes.end() && change->second == Change::Added;
    EnsureWatched(id, fd.Get(), isNew ? std::string_view(folder.name) : std::string_view());
    DirectoryListing listing;
    if (!listing.Read(fd.Get()))
        return Fail(Error::FromErrno(errno, "Cannot list the folder " + folder.name));
    // The folder's own time, taken after the listing: whatever changes it
    // later is reported, and lists it again.
    struct statx listed;
    if (statx(fd.Get(), "", AT_EMPTY_PATH, STATX_MTIME, &listed) == 0 &&
        static_cast<std::int64_t>(FileTimeOf(listed.stx_mtime)) != folder.mdate) {
        folder.mdate = static_cast<std::int64_t>(FileTimeOf(listed.stx_mtime));
        if (Status updated = m_table.Update(folder); !updated)
            return Fail(updated.Failure().In("Cannot update the index"));
        Record(folder.id, Change::Changed);
    }

    std::vector<IndexTable::Row> children;
    if (Status read = m_table.Children(id, children); !read)
        return Fail(read.Failure().In("Cannot read the index"));
    std::unordered_map<std::string_view, IndexTable::Row*> rows;
    rows.reserve(children.size());
    for (IndexTable::Row& child : children) {
        const std::string_view name = IsFolderRow(child) ? BaseName(child.name) : std::string_view(child.name);
        if (!IsOwnFile(folder.name, name))
            rows.emplace(name, &child);
    }

    DirectoryListing::Entry entry;
    while (listing.Next(entry)) {
        const std::string_view name(entry.name, entry.nameLength);
        ReadAhead();
        if (IsOwnFile(folder.name, name))
            continue;
        struct statx status;
        const bool stated = StatEntryAt(fd.Get(), entry.name, kStatMask, status);
        if (!stated && errno == ENOENT)
            continue; // gone since listed: its own event follows
        const bool isFolder = stated ? S_ISDIR(status.stx_mode) : entry.type == DT_DIR;
        // Left out as by a run: a row of it that an older index holds goes
        // with the rows the folder no longer holds.
        if (IsExcluded(folder.name, name, isFolder))
            continue;

        IndexTable::Row* row = nullptr;
        if (const auto found = rows.find(name); found != rows.end()) {
            row = found->second;
            rows.erase(found);
        }
        // A folder row whose path does not follow from its folder's cannot
        // be trusted with what is below it either.
        const bool misplaced = row && IsFolderRow(*row) && row->name != JoinPath(folder.name, name);
        if (row && (IsFolderRow(*row) != isFolder || misplaced)) {
            if (!RemoveTree(*row))
                return false;
            row = nullptr;
        }

        if (isFolder) {
            // A folder that cannot be stated or lies on another mount keeps
            // its row without children, as in the indexing run.
            const bool enter = stated && !IsMountRoot(status, device);
            const auto mark = m_batch.entries.find({id, std::string(name)});
            if (!row) {
                const std::string path = JoinPath(folder.name, name);
                const auto added = m_table.Insert(id, path, FILETYPE_FOLDER, 0,
                                                  stated ? static_cast<std::int64_t>(FileTimeOf(status.stx_mtime)) : 0);
                if (!added)
                    return Fail(added.Failure().In("Cannot update the index"));
                if (path == m_indexFolder)
                    m_indexFolderRow = *added;
                Record(*added, Change::Added);
                ++m_batch.foldersAdded;
                if (enter)
                    pending.emplace_back(*added, true);
            } else if (whole || mark != m_batch.entries.end()) {
                const bool wholeBelow = whole || (mark != m_batch.entries.end() && mark->second);
                if (!enter) {
                    if (!RemoveChildren(row->id))
                        return false;
                } else {
                    pending.emplace_back(row->id, wholeBelow);
                }
            }
            continue;
        }

        const std::int64_t size = stated ? static_cast<std::int64_t>(status.stx_size) : 0;
        const std::int64_t mdate = stated ? static_cast<std::int64_t>(FileTimeOf(status.stx_mtime)) : 0;
        const int type = m_types.TypeOf(name, stated ? status.stx_mode : 0);
        if (!row) {
            const auto added = m_table.Insert(id, name, type, size, mdate);
            if (!added)
                return Fail(added.Failure().In("Cannot update the index"));
            Record(*added, Change::Added);
        } else if (row->size != size || row->mdate != mdate || row->type != type) {
            row->size = size;
            row->mdate = mdate;
            row->type = type;
            if (Status updated = m_table.Update(*row); !updated)
                return Fail(updated.Failure().In("Cannot update the index"));
            Record(row->id, Change::Changed);
        }
    }

    // What the folder no longer holds.
    for (const auto& [name, row] : rows)
        if (!RemoveTree(*row))
            return false;
    return true;
}

bool LiveUpdater::KeepTimeOfClosed(IndexTable::Row& folder)
{
    struct statx status;
    if (statx(AT_FDCWD, folder.name.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MTIME, &status) != 0)
        return true; // its folder cannot be searched either: the row keeps what it had
    const auto mdate = static_cast<std::int64_t>(FileTimeOf(status.stx_mtime));
    if (mdate == folder.mdate)
        return true;
    folder.mdate = mdate;
    if (Status updated = m_table.Update(folder); !updated)
        return Fail(updated.Failure().In("Cannot update the index"));
    Record(folder.id, Change::Changed);
    return true;
}

bool LiveUpdater::RemoveChildren(std::int64_t folder)
{
    std::vector<IndexTable::Row> below;
    if (Status read = m_table.RowsBelow(folder, below); !read)
        return Fail(read.Failure().In("Cannot read the index"));
    for (const IndexTable::Row& row : below)
        if (!RemoveRow(row))
            return false;
    return true;
}

bool LiveUpdater::RemoveTree(const IndexTable::Row& row)
{
    return (!IsFolderRow(row) || RemoveChildren(row.id)) && RemoveRow(row);
}

bool LiveUpdater::RemoveRow(const IndexTable::Row& row)
{
    if (Status deleted = m_table.Delete(row.id); !deleted)
        return Fail(deleted.Failure().In("Cannot update the index"));
    if (IsFolderRow(row)) {
        ForgetWatchOf(row.id);
        ++m_batch.foldersRemoved;
    }
    Record(row.id, Change::Removed);
    return true;
}

bool LiveUpdater::GiveUpAWatchFor(std::string_view path)
{
    // A folder whose entries have not changed for this long is unlikely to
    // change soon, and the sweep finds it if it does.
    constexpr std::int64_t kLongUnchanged = 24LL * 3600 * 10'000'000; // a day, in FILETIME ticks
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const statx_timestamp nowStamp{now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec), 0};
    const std::int64_t longAgo = static_cast<std::int64_t>(FileTimeOf(nowStamp)) - kLongUnchanged;

    // Deepest outside home first; a folder new in home may take one of home's.
    const std::size_t floor = IsInHome(path) ? 0 : m_homeGivable;
    IndexTable::Row row;
    while (m_nextGivable > floor) {
        const std::int64_t id = m_givable[--m_nextGivable];
        const auto known = m_watchOfRow.find(id);
        if (known == m_watchOfRow.end() || !Found(m_table.Get(id, row)) || row.mdate > longAgo)
            continue;
        const UniqueFd fd = OpenFolderPath(row.name);
        if (!fd.IsOpen() || !m_watcher.Watches(known->second, fd.Get()))
            continue;
        m_watcher.Unwatch(known->second, fd.Get());
        ForgetWatchOf(id);
        return true;
    }
    return false;
}

void LiveUpdater::EnsureWatched(std::int64_t folder, int fd, std::string_view newPath)
{
    if (const auto known = m_watchOfRow.find(folder); known != m_watchOfRow.end()) {
        if (m_watcher.Watches(known->second, fd))
            return;
        // Another folder has taken this one's place (renamed over it, or
        // moved in after it left) before the events that say so were read:
        // the old watch follows a folder elsewhere, and this one is watched
        // in its stead, else what changes in it would never be reported.
        ForgetWatchOf(folder);
    }
    int watch = m_watcher.Add(fd);
    // A new folder is where the next changes are likeliest: it takes the
    // watch of an old one, which the sweep looks after from then on.
    if (watch < 0 && errno == ENOSPC && !newPath.empty() && GiveUpAWatchFor(newPath))
        watch = m_watcher.Add(fd);
    if (watch < 0)
        return; // beyond the budget, or not watchable: the sweep looks after it
    // The same folder seen again under another row (moved away and back).
    if (const std::int64_t earlier = RowOfWatch(watch); earlier != 0 && earlier != folder)
        SetWatchOfRow(earlier, -1);
    SetRowOfWatch(watch, folder);
    SetWatchOfRow(folder, watch);
}

void LiveUpdater::NoteUnreadable(const IndexTable::Row& folder)
{
    // Its mode changing back is reported through its folder's watch.
    const auto parentWatch = m_watchOfRow.find(folder.parent);
    IndexTable::Row parent;
    if (parentWatch == m_watchOfRow.end() || !Found(m_table.Get(folder.parent, parent)))
        return;
    const UniqueFd parentFd = OpenFolderPath(parent.name);
    if (parentFd.IsOpen())
        m_watcher.NoteUnwatchedChild(parentWatch->second, parentFd.Get(), std::string(BaseName(folder.name)).c_str());
}

void LiveUpdater::ForgetWatchOf(std::int64_t folder)
{
    const auto found = m_watchOfRow.find(folder);
    if (found == m_watchOfRow.end())
        return;
    const int watch = found->second;
    SetWatchOfRow(folder, -1);
    SetRowOfWatch(watch, 0);
    // Only once the batch is kept: should it be undone, the row is back and
    // still watched.
    m_batch.unwatch.push_back(watch);
}

void LiveUpdater::ForgetWatch(int watch)
{
    const std::int64_t folder = RowOfWatch(watch);
    if (folder == 0)
        return;
    SetRowOfWatch(watch, 0);
    SetWatchOfRow(folder, -1);
}

void LiveUpdater::SetRowOfWatch(int watch, std::int64_t folder)
{
    const auto index = static_cast<std::size_t>(watch);
    if (index >= m_rowOfWatch.size())
        m_rowOfWatch.resize(index + 1, 0);
    m_batch.undo.push_back({true, watch, m_rowOfWatch[index]});
    m_rowOfWatch[index] = folder;
}

void LiveUpdater::SetWatchOfRow(std::int64_t folder, int watch)
{
    const auto found = m_watchOfRow.find(folder);
    m_batch.undo.push_back({false, folder, found == m_watchOfRow.end() ? -1 : found->second});
    if (watch < 0) {
        if (found != m_watchOfRow.end())
            m_watchOfRow.erase(found);
    } else {
        m_watchOfRow[folder] = watch;
    }
}

void LiveUpdater::UndoWatchChanges()
{
    for (auto undo = m_batch.undo.rbegin(); undo != m_batch.undo.rend(); ++undo) {
        if (undo->ofWatch)
            m_rowOfWatch[static_cast<std::size_t>(undo->key)] = undo->previous;
        else if (undo->previous < 0)
            m_watchOfRow.erase(undo->key);
        else
            m_watchOfRow[undo->key] = static_cast<int>(undo->previous);
    }
}

std::int64_t LiveUpdater::RowOfWatch(int watch) const
{
    if (watch < 0 || static_cast<std::size_t>(watch) >= m_rowOfWatch.size())
        return 0;
    return m_rowOfWatch[static_cast<std::size_t>(watch)];
}

void LiveUpdater::Record(std::int64_t id, Change change)
{
    const auto [found, added] = m_batch.changes.try_emplace(id, change);
    if (added)
        return;
    Change& known = found->second;
    if (change == Change::Removed && known == Change::Added)
        m_batch.changes.erase(found); // came and went within the batch
    else if (change == Change::Removed)
        known = Change::Removed;
}

IndexChanges LiveUpdater::ChangesOfBatch() const
{
    IndexChanges changes;
    for (const auto& [id, change] : m_batch.changes)
        (change == Change::Added ? changes.added : change == Change::Changed ? changes.changed : changes.removed)
            .push_back(id);
    std::sort(changes.added.begin(), changes.added.end());
    std::sort(changes.changed.begin(), changes.changed.end());
    std::sort(changes.removed.begin(), changes.removed.end());
    return changes;
}

void LiveUpdater::ReadAhead()
{
    // Now and then, not per entry: a read is a system call.
    constexpr std::size_t kEntriesBetweenReads = 2048;
    if (!m_later || ++m_entriesSinceRead < kEntriesBetweenReads)
        return;
    m_entriesSinceRead = 0;
    m_watcher.ReadAhead(*m_later);
}

bool LiveUpdater::Fail(Error failure)
{
    if (!m_failure)
        m_failure = std::move(failure);
    return false;
}

bool LiveUpdater::Found(const Result<bool>& read)
{
    if (!read)
        return Fail(read.Failure().In("Cannot read the index"));
    return *read;
}
