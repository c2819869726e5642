#pragma once

#include "indexer/EntryRules.h"
#include "platform/BackgroundThread.h"
#include "platform/DirectoryListing.h"
#include "platform/FolderContents.h"
#include "platform/UniqueFd.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <queue>
#include <string>
#include <sys/types.h>
#include <vector>

// Reads the folders of a depth-first walk ahead of it, on threads of its own,
// so that the walk finds each folder listed, every entry stated and its plan
// made when it comes to it. Listing folders and asking each entry for its
// status is most of a walk's time; the kernel does it for as many folders at
// once as there are readers, while the walk itself only puts rows in order.
//
// A reader that has read a folder lets the walk's planner decide what the
// walk will do with each entry, then asks for the subfolders the walk will
// enter, while there is room: so the readers stay a stretch ahead of the
// walk, however deep the tree. Of the folders asked for, the one the walk
// comes to first is read first. The walk asks for what the readers had no
// room for as room comes free; a folder it wants before any reader has begun
// it is read on the walk's own thread, so the walk never waits for a reader
// busy with a folder it wants later, and without readers it reads every
// folder itself.
//
// A folder is opened by its path below the root the walk began at, never
// through a link or across a mount, and must still be the folder the walk
// listed: no descriptor is held between folders, however deep the tree.
class FolderReadAhead {
public:
    struct Request;
    using Ticket = std::shared_ptr<Request>;

    // Where a folder lies, and what its folder listed it as (its device and
    // inode, and above them the places on the way down to it, `parent`'s).
    struct Place : EntryRules::Lineage {
        std::string path;                      // in full
        std::size_t rootLength = 0;            // of `path`, for the root the walk began at
        std::shared_ptr<const UniqueFd> root;  // that root, open
        // Where the walk comes to it: the index of each folder on the way
        // down among the subfolders its folder enters. Compared as they are,
        // these put folders in the order of a depth-first walk.
        std::vector<std::uint32_t> position;
        std::shared_ptr<const Place> parent;   // null for the root
    };
    // A subfolder the walk will enter, asked for once there is room.
    struct Subfolder {
        std::shared_ptr<const Place> place;
        Ticket ticket;
    };
    // A folder as the walk gets it: its entries, or why some or all are
    // missing, and its plan.
    struct Folder {
        std::shared_ptr<const Place> place;
        FolderContents contents;
        // It was opened, and was the folder the walk listed: `contents` holds
        // what it lists. Else it was moved or replaced since, a mount was put
        // on the way, or it could not be opened.
        bool opened = false;
        // "open", "list" or "read" (out of memory) when it could not be read
        // whole, with errno's value for it; the entries listed before a
        // listing broke off are kept.
        const char* failedTo = nullptr;
        int error = 0;

        // The planner's, once it was read: a mark of its own for each entry,
        // why the walk cannot go on (empty when it can), and the subfolders
        // the walk will enter, in order.
        std::vector<std::uint8_t> marks;
        std::string failure;
        std::vector<Subfolder> below;
        std::size_t asked = 0; // of `below`, from the first, asked for
        std::size_t taken = 0; // of `below`, from the first, taken by the walk
    };
    // Decides, for a folder just read, what the walk will do with each entry,
    // and lists the subfolders it will enter. Called on any reader's thread,
    // and on the walk's: it may only read what stays the same for the run.
    using Planner = std::function<void(Folder&)>;

    // Starts up to `threads` readers, at the lowered priority of a run in the
    // background when `lowPriority`; fewer when the system has no more
    // threads to give, and none at all when it has none (the walk then reads
    // every folder itself).
    FolderReadAhead(unsigned threads, bool lowPriority, Planner planner);
    // Stops the readers once the folders in hand are read; what was not taken goes.
    ~FolderReadAhead();
    FolderReadAhead(const FolderReadAhead&) = delete;
    FolderReadAhead& operator=(const FolderReadAhead&) = delete;

    // Reads the root folder the walk begins at, on the calling thread, and
    // asks for what lies below it.
    std::unique_ptr<Folder> ReadRoot(std::shared_ptr<const Place> root);
    // Asks for the subfolders of `folder` that are not asked for yet, while
    // there is room.
    void AskBelow(Folder& folder);
    // The next subfolder of `folder`, once read (asked for first, should it
    // not be yet).
    std::unique_ptr<Folder> TakeBelow(Folder& folder);
    // A folder the walk is done with, for a later read to fill again. Its
    // subfolders not taken are forgotten.
    void Recycle(std::unique_ptr<Folder> folder);

    // How many readers a walk on this machine wants: as many as the cores
    // the process may run on (which a container or `taskset` may hold to
    // fewer than the machine has) keep busy beside the walk and its writer,
    // up to a few; beyond those the writer is what a run waits for. None on
    // a single core, where a reader could only take turns with the walk.
    // LUMIDEX_READERS=N holds them to N, for tests and benchmarks.
    static unsigned ReadersWanted();

private:
    struct Later {
        bool operator()(const Ticket& a, const Ticket& b) const;
    };
    // Guards the queue and the free folders. Held for a push or a pop only,
    // far too briefly for a thread to sleep on.
    class SpinLock {
    public:
        void lock();
        void unlock() { m_held.store(false, std::memory_order_release); }

    private:
        std::atomic<bool> m_held{false};
    };

    Ticket Ask(std::shared_ptr<const Place> place);
    // Waits for the folder of `ticket`, or reads it when no reader has begun it.
    std::unique_ptr<Folder> Take(const Ticket& ticket);
    bool HasRoom() const;
    void ReaderLoop();
    // Takes one of the unclaimed folders for the calling reader, waiting
    // awake for a moment, then asleep; false once the read-ahead stops.
    bool AwaitClaim();
    // The next folder no one has begun, with a folder to read it into.
    Ticket Claim(std::unique_ptr<Folder>& into);
    std::unique_ptr<Folder> FreeFolder();
    // Reads and plans the folder of `request` into `folder`, listing it
    // through the calling thread's `listing`.
    void Read(const Request& request, Folder& folder, DirectoryListing& listing);

    const Planner m_planner;
    DirectoryListing m_walkListing; // for the folders the walk reads itself, on its thread
    SpinLock m_lock;
    std::priority_queue<Ticket, std::vector<Ticket>, Later> m_pending; // may hold begun ones, passed over
    std::vector<std::unique_ptr<Folder>> m_free;
    // Asked for and not yet taken, and the entries of those read: what the
    // read-ahead holds, which the room is kept to.
    std::atomic<std::size_t> m_outstanding{0};
    std::atomic<std::size_t> m_heldEntries{0};
    // A folder is handed on every few microseconds, too often for a thread to
    // sleep and be woken each time: readers and the walk wait awake for a
    // moment first, and are woken only when they went to sleep.
    std::atomic<std::uint32_t> m_unclaimed{0}; // asked for, not claimed by a reader or the walk
    std::atomic<std::uint32_t> m_idleReaders{0};
    std::atomic<std::uint32_t> m_sleepingReaders{0};
    std::atomic<bool> m_walkSleeps{false}; // waiting asleep for a folder a reader has begun
    std::atomic<bool> m_stopping{false};
    std::vector<BackgroundThread> m_readers;
};
