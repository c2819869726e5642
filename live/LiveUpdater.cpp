#include "live/LiveUpdater.h"

#include "indexer/FileTime.h"
#include "platform/DirectoryListing.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <tuple>

namespace {

// What is asked of a folder listed: enough to tell a mount's root and a
// cycle, and its own time.
constexpr unsigned kStatMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_MTIME;

bool IsFolderRow(const IndexTable::Row& row) { return row.IsFolder(); }

dev_t DeviceOf(const struct statx& status) { return makedev(status.stx_dev_major, status.stx_dev_minor); }

} // namespace

LiveUpdater::LiveUpdater(IndexTable& table, FolderWatcher& watcher, const std::string& indexPath,
                         const std::atomic<bool>& stop, Exclusions excluded)
    : m_table(table), m_watcher(watcher), m_indexPath(indexPath), m_stop(stop), m_asked(std::move(excluded)),
      m_rules(m_asked, m_indexPath)
{
}

void LiveUpdater::NoteIfOwnFolder(std::int64_t folder, const struct statx& self)
{
    if (m_rules.IsOwnFolder(DeviceOf(self), self.stx_ino))
        m_indexFolderRow = folder;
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
    m_roots.clear();
    m_roots.insert(roots.begin(), roots.end());
    m_rules = EntryRules(m_asked.ForRoots(roots), m_indexPath);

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
        // An index made before the exclusions: left for its folder's next
        // listing. (A root of the index is never left out.)
        if (!m_rules.MayHoldRows(path, false))
            return;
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
        struct statx self;
        if (fd.IsOpen() && statx(fd.Get(), "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &self) == 0) {
            NoteIfOwnFolder(row.id, self);
            if (row.parent == 0 || !IsMountRootAt(fd.Get(), self))
                EnsureWatched(row.id, fd.Get());
        } else if (!fd.IsOpen() && EntryRules::WhenNotOpened(errno) == EntryRules::Unopened::Unreadable) {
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
        if (folder == m_indexFolderRow && m_rules.IsOwnFileName(event.name))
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
    if (m_rules.Excludes(to.name, toName, true))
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
    if (!IsFolderRow(folder))
        return true;
    const UniqueFd fd = OpenFolderPath(folder.name);
    struct statx self;
    if (!fd.IsOpen() || statx(fd.Get(), "", AT_EMPTY_PATH, STATX_INO, &self) != 0)
        return false;
    EntryStatus status;
    const int error = StateEntryAt(fd.Get(), name.c_str(), status) ? 0 : errno;
    const FolderContents::Entry entry{name, DT_UNKNOWN, error, &status};
    const EntryRules::Decision decision =
        m_rules.Decide(EntryRules::Lineage{DeviceOf(self), self.stx_ino, nullptr}, folder.name, entry, m_entryPath);
    if (decision.step == EntryRules::Step::Own || decision.step == EntryRules::Step::Excluded)
        return true;
    // A folder now, or gone: its folder's listing tells what it became.
    if (decision.step != EntryRules::Step::File || error != 0)
        return false;
    if (!Found(m_table.FindFile(folderId, name, row)))
        return false;
    const EntryRules::FileRow file = m_rules.FileRowOf(entry);
    if (row.size == file.size && row.mdate == file.mdate && row.type == file.type)
        return true;
    row.size = file.size;
    row.mdate = file.mdate;
    row.type = file.type;
    if (Status updated = m_table.Update(row); !updated)
        return Fail(updated.Failure().In("Cannot update the index"));
    Record(row.id, Change::Changed);
    return true;
}

bool LiveUpdater::SyncTree(std::int64_t folder, bool whole)
{
    std::vector<Pending> pending{{folder, whole, nullptr, 0, 0}};
    while (!pending.empty()) {
        const Pending next = std::move(pending.back());
        pending.pop_back();
        if (!SyncFolder(next, pending))
            return false;
    }
    return true;
}

bool LiveUpdater::SyncFolder(const Pending& item, std::vector<Pending>& pending)
{
    if (m_stop.load(std::memory_order_relaxed))
        return Fail(Error("Stopped", ErrorCode::Stopped));
    if (!FirstListingOf(item.id, item.whole))
        return true;
    IndexTable::Row folder;
    if (!Found(m_table.Get(item.id, folder)))
        return !m_failure;
    if (!IsFolderRow(folder))
        return true;
    const bool isRoot = folder.parent == 0;
    // Its path too long, or excluded since the index was made: kept without
    // what is below it, as a run leaves it.
    if (!m_rules.MayHoldRows(folder.name, isRoot))
        return RemoveChildren(folder.id);
    const UniqueFd fd = OpenFolderPath(folder.name);
    if (!fd.IsOpen())
        return NotOpened(folder, errno);
    struct statx self;
    if (statx(fd.Get(), "", AT_EMPTY_PATH, kStatMask, &self) != 0)
        return Fail(Error::FromErrno(errno, "Cannot read the folder " + folder.name));
    if (!IsTheFolderListed(item, isRoot, fd.Get(), self))
        return RemoveChildren(folder.id);
    const bool own = m_rules.IsOwnFolder(DeviceOf(self), self.stx_ino);
    if (own)
        m_indexFolderRow = folder.id;
    const std::shared_ptr<const Way> here = WayOf(item, folder.name, self);

    // Watched before it is listed: what changes after the listing is reported.
    const auto change = m_batch.changes.find(folder.id);
    const bool isNew = change != m_batch.changes.end() && change->second == Change::Added;
    EnsureWatched(folder.id, fd.Get(), isNew ? std::string_view(folder.name) : std::string_view());
    // A folder that went while it was listed keeps what was listed of it, as
    // in a run; its own events follow.
    if (!m_contents.Read(fd.Get(), m_listing) &&
        EntryRules::WhenNotOpened(errno) == EntryRules::Unopened::Failure)
        return Fail(Error::FromErrno(errno, "Cannot list the folder " + folder.name));
    if (!KeepOwnTime(folder, fd.Get()))
        return false;

    std::vector<IndexTable::Row> children;
    std::unordered_map<std::string_view, IndexTable::Row*> rows;
    if (!ReadEntryRows(folder.id, own, children, rows))
        return false;
    for (std::size_t index = 0; index < m_contents.Count(); ++index)
        if (!SyncEntry(folder, here, index, rows, item.whole, pending))
            return false;
    // What the folder no longer holds, and what it holds that is left out.
    for (const auto& [name, row] : rows)
        if (!RemoveTree(*row))
            return false;
    return true;
}

bool LiveUpdater::FirstListingOf(std::int64_t folder, bool whole)
{
    const auto synced = m_batch.synced.find(folder);
    if (synced != m_batch.synced.end() && (synced->second || !whole))
        return false;
    m_batch.synced[folder] = whole;
    return true;
}

bool LiveUpdater::NotOpened(IndexTable::Row& folder, int error)
{
    switch (EntryRules::WhenNotOpened(error)) {
    case EntryRules::Unopened::Unreadable:
        // A folder the user may not read keeps its row, without children,
        // and the time its status gives, as in the indexing run.
        NoteUnreadable(folder);
        return KeepTimeOfClosed(folder) && RemoveChildren(folder.id);
    case EntryRules::Unopened::Replaced:
        if (folder.parent == 0)
            return RemoveChildren(folder.id); // a root keeps its row
        MarkFolderItself(folder.id);
        return !m_failure;
    case EntryRules::Unopened::Failure:
        break;
    }
    return Fail(Error::FromErrno(error, "Cannot read the folder " + folder.name));
}

bool LiveUpdater::IsTheFolderListed(const Pending& item, bool isRoot, int fd, const struct statx& self)
{
    if (!isRoot && IsMountRootAt(fd, self))
        return false;
    // Something else put in its place since its folder was listed: its
    // folder's events tell, and list it again.
    return !item.above || (DeviceOf(self) == item.device && self.stx_ino == item.inode);
}

std::shared_ptr<const LiveUpdater::Way> LiveUpdater::WayOf(const Pending& item, const std::string& path,
                                                           const struct statx& self)
{
    const bool isRoot = m_roots.count(path) != 0;
    std::shared_ptr<const Way> above = item.above ? item.above : isRoot ? nullptr : WayTo(FolderOf(path));
    auto here = std::make_shared<Way>();
    here->lineage = {DeviceOf(self), self.stx_ino, above ? &above->lineage : nullptr};
    here->up = std::move(above);
    m_batch.ways[path] = here;
    return here;
}

std::shared_ptr<const LiveUpdater::Way> LiveUpdater::WayTo(const std::string& path)
{
    // Up to the nearest folder found already in this batch, or to the root.
    std::vector<std::string> unknown;
    std::shared_ptr<const Way> way;
    for (std::string at = path;; at = FolderOf(at)) {
        if (const auto known = m_batch.ways.find(at); known != m_batch.ways.end()) {
            way = known->second;
            break;
        }
        unknown.push_back(at);
        if (m_roots.count(at) != 0 || at == "/")
            break;
    }
    // Then down again. A root may be a link, followed as a run follows it;
    // below it none is. One that cannot be stated is left out of the way.
    for (auto at = unknown.rbegin(); at != unknown.rend(); ++at) {
        const bool isRoot = m_roots.count(*at) != 0;
        struct statx status;
        if (statx(AT_FDCWD, at->c_str(), isRoot ? 0 : AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_INO, &status) != 0)
            continue;
        auto next = std::make_shared<Way>();
        next->lineage = {DeviceOf(status), status.stx_ino, way ? &way->lineage : nullptr};
        next->up = std::move(way);
        m_batch.ways.emplace(*at, next);
        way = std::move(next);
    }
    return way;
}

bool LiveUpdater::KeepOwnTime(IndexTable::Row& folder, int fd)
{
    // Taken after the listing: whatever changes it later is reported, and
    // lists it again.
    struct statx listed;
    if (statx(fd, "", AT_EMPTY_PATH, STATX_MTIME, &listed) != 0 ||
        static_cast<std::int64_t>(FileTimeOf(listed.stx_mtime)) == folder.mdate)
        return true;
    folder.mdate = static_cast<std::int64_t>(FileTimeOf(listed.stx_mtime));
    if (Status updated = m_table.Update(folder); !updated)
        return Fail(updated.Failure().In("Cannot update the index"));
    Record(folder.id, Change::Changed);
    return true;
}

bool LiveUpdater::ReadEntryRows(std::int64_t folder, bool own, std::vector<IndexTable::Row>& children,
                                std::unordered_map<std::string_view, IndexTable::Row*>& rows)
{
    if (Status read = m_table.Children(folder, children); !read)
        return Fail(read.Failure().In("Cannot read the index"));
    rows.reserve(children.size());
    for (IndexTable::Row& child : children) {
        const std::string_view name = IsFolderRow(child) ? BaseName(child.name) : std::string_view(child.name);
        if (!own || !m_rules.IsOwnFileName(name))
            rows.emplace(name, &child);
    }
    return true;
}

bool LiveUpdater::SyncEntry(const IndexTable::Row& folder, const std::shared_ptr<const Way>& here, std::size_t index,
                            std::unordered_map<std::string_view, IndexTable::Row*>& rows, bool whole,
                            std::vector<Pending>& pending)
{
    ReadAhead();
    const FolderContents::Entry entry = m_contents.At(index);
    const EntryRules::Decision decision = m_rules.Decide(here->lineage, folder.name, entry, m_entryPath);
    const bool isFolder = decision.step == EntryRules::Step::Folder || decision.step == EntryRules::Step::EnterFolder;
    if (decision.unseen != 0)
        return Fail(
            Error::FromErrno(decision.unseen, "Cannot read the folder " + (isFolder ? m_entryPath : folder.name)));
    // Not a row: one that an older index holds goes with the rows the folder
    // no longer holds (the program's own files' are not among them).
    if (decision.step == EntryRules::Step::Own || decision.step == EntryRules::Step::Excluded)
        return true;

    IndexTable::Row* row = nullptr;
    if (const auto found = rows.find(entry.name); found != rows.end()) {
        row = found->second;
        rows.erase(found);
    }
    // A folder row whose path does not follow from its folder's cannot be
    // trusted with what is below it either.
    if (row && (IsFolderRow(*row) != isFolder || (isFolder && row->name != m_entryPath))) {
        if (!RemoveTree(*row))
            return false;
        row = nullptr;
    }
    if (!isFolder)
        return SyncFileRow(folder.id, entry, row);
    return SyncSubfolder(folder.id, here, entry, decision.step == EntryRules::Step::EnterFolder, row, whole, pending);
}

bool LiveUpdater::SyncSubfolder(std::int64_t folder, const std::shared_ptr<const Way>& here,
                                const FolderContents::Entry& entry, bool enter, IndexTable::Row* row, bool whole,
                                std::vector<Pending>& pending)
{
    const std::int64_t mdate = EntryRules::FolderTimeOf(entry);
    const auto listLater = [&](std::int64_t id, bool wholeBelow) {
        pending.push_back({id, wholeBelow, here, entry.status->device, static_cast<ino_t>(entry.status->inode)});
    };
    if (!row) {
        const auto added = m_table.Insert(folder, m_entryPath, FILETYPE_FOLDER, 0, mdate);
        if (!added)
            return Fail(added.Failure().In("Cannot update the index"));
        Record(*added, Change::Added);
        ++m_batch.foldersAdded;
        if (enter)
            listLater(*added, true);
        return true;
    }
    if (!enter && row->mdate != mdate) {
        // Never listed itself, its row takes its time from here.
        row->mdate = mdate;
        if (Status updated = m_table.Update(*row); !updated)
            return Fail(updated.Failure().In("Cannot update the index"));
        Record(row->id, Change::Changed);
    }
    const auto mark = m_batch.entries.find({folder, std::string(entry.name)});
    if (!whole && mark == m_batch.entries.end())
        return true;
    if (!enter)
        return RemoveChildren(row->id);
    listLater(row->id, whole || mark->second);
    return true;
}

bool LiveUpdater::SyncFileRow(std::int64_t folder, const FolderContents::Entry& entry, IndexTable::Row* row)
{
    const EntryRules::FileRow file = m_rules.FileRowOf(entry);
    if (!row) {
        const auto added = m_table.Insert(folder, entry.name, file.type, file.size, file.mdate);
        if (!added)
            return Fail(added.Failure().In("Cannot update the index"));
        Record(*added, Change::Added);
        return true;
    }
    if (row->size == file.size && row->mdate == file.mdate && row->type == file.type)
        return true;
    row->size = file.size;
    row->mdate = file.mdate;
    row->type = file.type;
    if (Status updated = m_table.Update(*row); !updated)
        return Fail(updated.Failure().In("Cannot update the index"));
    Record(row->id, Change::Changed);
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
