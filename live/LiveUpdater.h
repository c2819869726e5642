#pragma once

#include "index/IndexChanges.h"
#include "index/IndexTable.h"
#include "indexer/EntryRules.h"
#include "platform/DirectoryListing.h"
#include "platform/Exclusions.h"
#include "platform/FolderContents.h"
#include "platform/FolderWatcher.h"
#include "platform/Result.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// Keeps an index equal to the disk between indexing runs: watches the folders
// the index holds and applies what the watcher reports, in place.
//
// Events are taken as hints of where to look, never as facts to copy: each
// batch marks the folders it touched, and each marked folder is listed again
// and compared with its rows, with the listing and status calls of the
// indexing run (FolderContents) and the same entry rules (EntryRules), so
// that its rows are those a fresh run would make. What a folder holds now is what its rows say after the
// batch, whatever order events came in or merged. Only a rename the kernel
// pairs is applied as such: the folder row keeps its id and the paths of the
// folder rows below it are rewritten, so that renaming a large folder is not
// a walk. Whatever cannot be placed that way, a lost event (overflow) or a
// watch that ended leads to the folder's whole subtree, or every watched
// folder, being listed again.
//
// A folder that has not been listed since the last batch has rows that were
// right when it was: watched folders are kept up to date by their events, and
// what lies beyond the budget by the sweep (LiveSweep), whose finds are
// listed again here like any change. A folder new to the index takes the
// watch of a deep one unchanged for long when the budget is spent.
class LiveUpdater {
public:
    // `indexPath` is the index's own file: it and its journal change with
    // every batch, so the program's own files in its folder (however that
    // folder is reached) are never rows, and rows of them an older index
    // holds are left as they are (else each batch would be a change to
    // apply, for ever). A batch under way ends, undone, once `stop` is set.
    //
    // What `excluded` names is neither watched nor listed: nothing that
    // appears there enters the index, and rows an older index holds there go
    // as their folders are listed again.
    LiveUpdater(IndexTable& table, FolderWatcher& watcher, const std::string& indexPath,
                const std::atomic<bool>& stop, Exclusions excluded = {});
    LiveUpdater(const LiveUpdater&) = delete;
    LiveUpdater& operator=(const LiveUpdater&) = delete;

    // Watches the index's folders, those inside `home` first, each group
    // shallow before deep, until the watcher's budget is spent or `stop` is
    // set; none that is excluded. Fails when the table cannot be read.
    Status WatchIndexedFolders(const std::string& home);

    // Brings the rows in line with the disk where `events` say it changed, in
    // one transaction, and says what changed. When that could not be done,
    // nothing of the batch is kept, and every watched folder is listed again
    // with the next one.
    // While a long batch runs, what the watcher reports meanwhile is read into
    // `later`, for the next batch, so that the kernel's queue does not overflow.
    Result<IndexChanges> Apply(const std::vector<WatchEvent>& events, std::vector<WatchEvent>& later);
    // A batch failed, or folders wait to be listed again: the next Apply
    // (even of no events) should run.
    bool HasPendingWork() const { return m_resyncAll || !m_relist.empty(); }
    // Has the next Apply list every watched folder again.
    void RelistWatchedFolders() { m_resyncAll = true; }
    // Has the next Apply list these folder rows again (the sweep found them
    // changed); rows no longer in the index are passed over.
    void RelistFolders(const std::vector<std::int64_t>& folders);
    // How many batches listed every watched folder again (after lost events or a failure).
    std::size_t FullRescans() const { return m_fullRescans; }
    // How many folder rows of the index have no watch (beyond the budget, or
    // not readable): the sweep looks after those.
    std::size_t UnwatchedFolders() const
    {
        return m_folderCount > m_watchOfRow.size() ? m_folderCount - m_watchOfRow.size() : 0;
    }

private:
    enum class Change : std::uint8_t { Added, Changed, Removed };
    // A folder listed in this batch, and those on the way down to it from
    // its root: what tells a cycle. `up` keeps `lineage.above` alive.
    struct Way {
        EntryRules::Lineage lineage;
        std::shared_ptr<const Way> up;
    };
    // A folder to list: its row, whether whole (every subfolder too), and
    // when its folder's listing found it there, that folder's way down and
    // what the listing took it for.
    struct Pending {
        std::int64_t id = 0;
        bool whole = false;
        std::shared_ptr<const Way> above; // null: marked by itself
        dev_t device = 0;
        ino_t inode = 0;
    };
    // Marks what one batch must look at.
    struct Batch {
        std::vector<std::int64_t> dirty; // folders to list again, in the order marked
        std::size_t nextDirty = 0;
        std::unordered_map<std::int64_t, std::vector<std::string>> files; // files written or touched, by folder
        std::unordered_set<std::int64_t> dirtySet;
        std::map<std::pair<std::int64_t, std::string>, bool> entries; // folder and name: a subfolder to list (whole?)
        std::unordered_map<std::int64_t, bool> synced;                // folders listed (whole?)
        std::unordered_set<std::int64_t> moved;                       // folder rows a paired rename moved
        std::unordered_set<std::int64_t> relisted;                    // folders listed a second time
        std::unordered_map<std::int64_t, Change> changes;
        std::unordered_map<std::string, std::shared_ptr<const Way>> ways; // of folders by path, once found
        // How to undo the batch's changes to the watch maps, should it fail,
        // and the watches to remove once it is kept.
        struct Undo {
            bool ofWatch;
            std::int64_t key;
            std::int64_t previous;
        };
        std::vector<Undo> undo;
        std::vector<int> unwatch;
        std::size_t foldersAdded = 0;
        std::size_t foldersRemoved = 0;
    };

    void MarkEvents(const std::vector<WatchEvent>& events);
    void MarkDirty(std::int64_t folder);
    void MarkEntry(std::int64_t folder, std::string_view name, bool whole);
    void MarkFolderItself(std::int64_t folder);
    bool MoveFolder(std::int64_t fromFolder, const std::string& fromName, std::int64_t toFolder,
                    const std::string& toName);
    void MarkFileChanged(std::int64_t folder, const std::string& name, bool isFolder);
    bool SyncDirty();
    bool SyncFile(std::int64_t folder, const std::string& name);
    bool SyncTree(std::int64_t folder, bool whole);
    // Lists one folder and brings its rows in line, adding the subfolders to
    // list after it to `pending`.
    bool SyncFolder(const Pending& item, std::vector<Pending>& pending);
    // Marks the folder as listed in this batch (whole or not); false when it was already.
    bool FirstListingOf(std::int64_t folder, bool whole);
    // A folder to list could not be opened with `error`.
    bool NotOpened(IndexTable::Row& folder, int error);
    // The folder open at `fd` (stated in `self`) is the one to list: no
    // other mount is in its way and, when its folder's listing found it,
    // it is still the folder listed there.
    static bool IsTheFolderListed(const Pending& item, bool isRoot, int fd, const struct statx& self);
    // The way down to the folder at `path` (stated in `self`) from its root.
    std::shared_ptr<const Way> WayOf(const Pending& item, const std::string& path, const struct statx& self);
    // The way down to the folder at `path` from its root, the folder itself
    // included, found once a batch; null when it cannot be found.
    std::shared_ptr<const Way> WayTo(const std::string& path);
    // The folder's own time, taken after its listing.
    bool KeepOwnTime(IndexTable::Row& folder, int fd);
    // The rows of `folder`'s entries by own name, but those of the program's
    // own files (left as they are).
    bool ReadEntryRows(std::int64_t folder, bool own, std::vector<IndexTable::Row>& children,
                       std::unordered_map<std::string_view, IndexTable::Row*>& rows);
    // Brings the row of entry `index` of the folder just listed in line with
    // what the entry rules make of it, taking it out of `rows`.
    bool SyncEntry(const IndexTable::Row& folder, const std::shared_ptr<const Way>& here, std::size_t index,
                   std::unordered_map<std::string_view, IndexTable::Row*>& rows, bool whole,
                   std::vector<Pending>& pending);
    bool SyncSubfolder(std::int64_t folder, const std::shared_ptr<const Way>& here, const FolderContents::Entry& entry,
                       bool enter, IndexTable::Row* row, bool whole, std::vector<Pending>& pending);
    bool SyncFileRow(std::int64_t folder, const FolderContents::Entry& entry, IndexTable::Row* row);
    // A folder that cannot be read: its row takes the time of its status.
    bool KeepTimeOfClosed(IndexTable::Row& folder);
    bool RemoveTree(const IndexTable::Row& row);
    bool RemoveChildren(std::int64_t folder);
    // One row, without what is below it.
    bool RemoveRow(const IndexTable::Row& row);
    bool FindChild(std::int64_t folder, std::string_view path, std::string_view name, IndexTable::Row& row);
    // Watches the folder open at `fd`; `newPath`, the path of a folder new
    // to the index, may take the watch of an old one when the budget is spent.
    void EnsureWatched(std::int64_t folder, int fd, std::string_view newPath = {});
    // Takes the watch off a folder watched since the start that is deep and
    // has not changed for long (outside home, unless `path` is in home).
    bool GiveUpAWatchFor(std::string_view path);
    bool IsInHome(std::string_view path) const;
    void NoteUnreadable(const IndexTable::Row& folder);
    void ForgetWatchOf(std::int64_t folder);
    void ForgetWatch(int watch);
    void SetRowOfWatch(int watch, std::int64_t folder);
    void SetWatchOfRow(std::int64_t folder, int watch);
    void UndoWatchChanges();
    std::int64_t RowOfWatch(int watch) const;
    void Record(std::int64_t id, Change change);
    IndexChanges ChangesOfBatch() const;
    // Ends the batch with `failure` (the first one counts); always false.
    bool Fail(Error failure);
    // Whether a read found what it looked for; a failed read fails the batch.
    bool Found(const Result<bool>& read);
    // Notes the row of the folder of the given identity, when it is the index's.
    void NoteIfOwnFolder(std::int64_t folder, const struct statx& self);
    void ReadAhead();

    IndexTable& m_table;
    FolderWatcher& m_watcher;
    const std::string m_indexPath;
    std::int64_t m_indexFolderRow = 0; // the row of the index's folder, once known
    const std::atomic<bool>& m_stop;
    const Exclusions m_asked;
    // m_asked with the index's roots, and the program's own files.
    EntryRules m_rules;
    std::unordered_set<std::string> m_roots;
    // What the folder being listed holds, and the buffers its listing and
    // its entries' paths are read into, kept from folder to folder.
    FolderContents m_contents;
    DirectoryListing m_listing;
    std::string m_entryPath;
    std::vector<WatchEvent>* m_later = nullptr;
    std::size_t m_entriesSinceRead = 0;

    std::string m_home;
    std::size_t m_folderCount = 0;
    // The folders watched since the start, in the order they were given
    // their watches (home first, shallow before deep): the ones at the end
    // give theirs up first, down to m_nextGivable; the first m_homeGivable are
    // in home.
    std::vector<std::int64_t> m_givable;
    std::size_t m_nextGivable = 0;
    std::size_t m_homeGivable = 0;

    // Which folder row each watch stands for, and back.
    std::vector<std::int64_t> m_rowOfWatch;
    std::unordered_map<std::int64_t, int> m_watchOfRow;

    // Folders found closed to the user when the watches were set up: the
    // next listing of every watched folder takes them too.
    std::vector<std::int64_t> m_closedAtStart;
    // Folders to list again with the next batch, whatever its events.
    std::vector<std::int64_t> m_relist;

    Batch m_batch;
    bool m_resyncAll = false;
    std::size_t m_fullRescans = 0;
    std::optional<Error> m_failure;
};
