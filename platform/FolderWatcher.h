#pragma once

#include "platform/Result.h"
#include "platform/UniqueFd.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One change the kernel reported in a watched folder, in the same terms
// whichever interface reported it.
struct WatchEvent {
    enum class Kind : std::uint8_t {
        Created,     // `name` appeared in the folder
        Deleted,     // `name` was removed from it
        MovedFrom,   // `name` was renamed away; a non-zero `cookie` pairs it with its MovedTo
        MovedTo,     // `name` arrived by a rename
        ClosedWrite, // `name`, opened for writing, was closed
        Modified,    // `name` was written or truncated (truncate(2) on a path is reported so alone)
        Attrib,      // the status (mode, times) of `name` changed; of the folder itself when `name` is empty
        FolderGone,  // the watched folder itself was deleted or moved, or its watch ended
        Overflow,    // the kernel's queue overflowed and events were lost; `watch` means nothing
    };
    Kind kind = Kind::Overflow;
    bool isFolder = false;   // `name` is (or was) a folder, as far as the kernel said
    bool watchEnded = false; // with FolderGone: the watch is gone and its id no longer names the folder
    std::uint32_t cookie = 0;
    int watch = -1;          // the watch of the folder the event happened in
    std::string name;
};

// Watches folders for changes to their entries: one kernel notification
// group, at most `budget` folders, and a stop that wakes a waiting thread.
// Watches follow the folder itself (its inode), not its path: a watched
// folder renamed keeps its watch and its id. Add, Remove and Wait are for one
// thread; Stop and WatchCount for any.
class FolderWatcher {
public:
    virtual ~FolderWatcher() = default;
    FolderWatcher(const FolderWatcher&) = delete;
    FolderWatcher& operator=(const FolderWatcher&) = delete;

    enum class WaitResult { Events, TimedOut, Woken, Stopped, Failed };

    // Starts watching the folder open at `folderFd`. Returns its watch id, the
    // same id again for a folder already watched, or -1 with errno set:
    // ENOSPC when the budget (or the kernel's own limit) is spent.
    int Add(int folderFd);
    // Stops reporting the folder of `watch`.
    virtual void Remove(int watch) = 0;
    // Stops watching the folder open at `folderFd`, watched as `watch`, and
    // gives its place in the budget back at once, for another folder.
    virtual void Unwatch(int watch, int folderFd) = 0;
    // Whether `watch` is live and is the watch of the very folder open at
    // `folderFd`. A watch follows its folder, not a path: once a folder has
    // taken another's place (renamed over it, or moved in after it left), the
    // watch of the old one is no longer the watch of the path.
    virtual bool Watches(int watch, int folderFd) const = 0;
    // Notes that the subfolder `name` of the folder open at `parentFd`
    // (watched as `parentWatch`) is not watched itself (unreadable, or beyond
    // the budget), so that a change to its own status that the kernel
    // reports through the parent's watch names the parent and `name`.
    virtual void NoteUnwatchedChild(int parentWatch, int parentFd, const char* name)
    {
        (void)parentWatch, (void)parentFd, (void)name; // reported so already where names come with every event
    }

    // Blocks until events come, `timeoutMs` passes (-1: no limit) or Stop is
    // called, and appends what came to `events`. Failed (errno set) when the
    // notification group can no longer be read.
    WaitResult Wait(std::vector<WatchEvent>& events, int timeoutMs);
    // Appends what is queued now to `events`, without waiting: for a long job
    // that would otherwise leave the kernel's queue unread until it
    // overflows. Past a bound on what `events` holds the queue is left to
    // overflow, which costs a rescan but no more memory.
    void ReadAhead(std::vector<WatchEvent>& events);
    // Makes every Wait, present and future, return Stopped.
    void Stop();
    // Makes the present Wait, or else the next one, return at once (Woken,
    // or Events when events came too): for another thread that has work for
    // the waiting one. Safe from any thread.
    void Wake();

    // How many folders are being watched.
    std::size_t WatchCount() const { return m_count.load(std::memory_order_relaxed); }
    std::size_t Budget() const { return m_budget; }
    virtual const char* Backend() const = 0;
    // The sysctl whose half is the default budget: what a user raises to
    // have every folder watched.
    virtual const char* LimitSetting() const = 0;

protected:
    FolderWatcher(UniqueFd fd, std::size_t budget);

    // A wait hands back at most about this many events, so a steady stream
    // still comes in batches.
    static constexpr std::size_t kMaxEventsPerWait = 8192;

    virtual int AddWatch(int folderFd) = 0;
    // Turns the whole records of one read, `length` bytes at `records`, into
    // events appended to `events`.
    virtual void ParseEvents(const char* records, std::size_t length, std::vector<WatchEvent>& events) = 0;
    int Fd() const { return m_fd.Get(); }
    // Every descriptor was had: the watcher can wait, be woken and be stopped.
    bool IsUsable() const { return m_fd.IsOpen() && m_stop.IsOpen() && m_wake.IsOpen(); }
    void SetCount(std::size_t count) { m_count.store(count, std::memory_order_relaxed); }

private:
    // Reads what is queued (the descriptor does not block) and appends it.
    bool ReadEvents(std::vector<WatchEvent>& events);

    UniqueFd m_fd;
    UniqueFd m_stop; // an eventfd: readable once Stop was called
    UniqueFd m_wake; // an eventfd: readable from Wake until a Wait takes it
    std::vector<char> m_buffer;
    std::size_t m_budget;
    std::atomic<std::size_t> m_count{0};
};

// The watching interface this kernel offers an unprivileged program: fanotify
// with directory handles and names where allowed, inotify otherwise. A
// `budget` of 0 is half of that interface's per-user limit of marks, so that
// other programs keep theirs, unless LUMIDEX_WATCH_BUDGET gives a number
// (for tests and benches of the whole program). Fails with the reasons of
// both when neither can be had.
Result<std::unique_ptr<FolderWatcher>> OpenFolderWatcher(std::size_t budget);

// Half of the per-user mark limit read from `limitPath` (a /proc/sys file),
// or `fallback` when it cannot be read.
std::size_t HalfOfLimit(const char* limitPath, std::size_t fallback);
