/*
 * Watches folders through inotify and translates its records into WatchEvents. AddWatch, reached
 * through the base class's Add, stores a folder's inode and device in a table indexed by watch
 * descriptor; Watches compares an open folder with that entry, and ParseEvents drops records whose
 * entry is not live. An entry ends through Remove or when the kernel reports IN_IGNORED, and
 * SetCount publishes the new total for the budget check.
 */
#include "platform/InotifyWatcher.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace {

// IN_ONLYDIR makes adding fail for anything but a folder, and IN_EXCL_UNLINK silences files
// already unlinked but still open.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

} // namespace

std::unique_ptr<InotifyWatcher> InotifyWatcher::Open(std::size_t budget)
{
    UniqueFd fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd.IsOpen())
        return nullptr;
    if (budget == 0)
        budget = HalfOfLimit("/proc/sys/fs/inotify/max_user_watches", 4096);
    std::unique_ptr<InotifyWatcher> watcher(new InotifyWatcher(std::move(fd), budget));
    if (!watcher->IsUsable())
        return nullptr;
    return watcher;
}

namespace {

// XORs the upper half into the lower, so 0x100000002 becomes 3. Both the stored and the compared
// device must go through it.
std::uint32_t FoldDevice(dev_t device) { return static_cast<std::uint32_t>(device ^ (device >> 32)); }

} // namespace

int InotifyWatcher::AddWatch(int folderFd)
{
    struct stat folder;
    if (fstat(folderFd, &folder) != 0)
        return -1;
    // inotify takes a path only: the descriptor's own entry in /proc leads
    // to the very folder that was opened, however long its real path.
    const std::string path = "/proc/self/fd/" + std::to_string(folderFd);
    const int watch = inotify_add_watch(Fd(), path.c_str(), kMask);
    if (watch < 0)
        return -1;
    const auto index = static_cast<std::size_t>(watch);
    if (index >= m_watches.size())
        m_watches.resize(index + 1);
    Watched& watched = m_watches[index];
    // inotify returns the same descriptor for a folder already watched, so only a new entry raises
    // the count.
    if (!watched.live) {
        watched.live = true;
        SetCount(++m_liveCount);
    }
    watched.inode = folder.st_ino;
    watched.device = FoldDevice(folder.st_dev);
    return watch;
}

bool InotifyWatcher::IsLive(int watch) const
{
    return watch >= 0 && static_cast<std::size_t>(watch) < m_watches.size() &&
           m_watches[static_cast<std::size_t>(watch)].live;
}

bool InotifyWatcher::Watches(int watch, int folderFd) const
{
    struct stat folder;
    if (!IsLive(watch) || fstat(folderFd, &folder) != 0)
        return false;
    const Watched& watched = m_watches[static_cast<std::size_t>(watch)];
    return watched.inode == folder.st_ino && watched.device == FoldDevice(folder.st_dev);
}

void InotifyWatcher::Remove(int watch)
{
    if (!IsLive(watch))
        return;
    // Removal makes the kernel queue IN_IGNORED; with the entry already not live, ParseEvents
    // skips it and the count drops only once.
    Forget(watch);
    inotify_rm_watch(Fd(), watch);
}

void InotifyWatcher::Unwatch(int watch, int folderFd)
{
    (void)folderFd; // a watch descriptor alone takes the watch off
    Remove(watch);
}

void InotifyWatcher::Forget(int watch)
{
    // The caller must have checked IsLive: a second call for one watch would lower the count
    // twice.
    m_watches[static_cast<std::size_t>(watch)].live = false;
    SetCount(--m_liveCount);
}

void InotifyWatcher::ParseEvents(const char* records, std::size_t length, std::vector<WatchEvent>& events)
{
    for (std::size_t at = 0; at + sizeof(inotify_event) <= length;) {
        inotify_event record;
        std::memcpy(&record, records + at, sizeof record);
        const char* name = records + at + sizeof record;
        // len includes the name's zero padding: "a.txt" with len 16 advances 32 bytes, and strnlen
        // below keeps 5.
        at += sizeof record + record.len;

        // An overflow record carries descriptor -1, so it must be tested before IsLive, which
        // would drop it. A default WatchEvent already is an Overflow.
        if (record.mask & IN_Q_OVERFLOW) {
            events.push_back({});
            continue;
        }
        if (!IsLive(record.wd))
            continue; // removed on request: its last events mean nothing now
        WatchEvent event;
        event.watch = record.wd;
        event.cookie = record.cookie;
        event.isFolder = (record.mask & IN_ISDIR) != 0;
        if (record.len > 0)
            event.name.assign(name, strnlen(name, record.len));
        const auto add = [&](WatchEvent::Kind kind) {
            events.push_back(event);
            events.back().kind = kind;
        };
        if (record.mask & IN_CREATE)
            add(WatchEvent::Kind::Created);
        if (record.mask & IN_DELETE)
            add(WatchEvent::Kind::Deleted);
        if (record.mask & IN_MOVED_FROM)
            add(WatchEvent::Kind::MovedFrom);
        if (record.mask & IN_MOVED_TO)
            add(WatchEvent::Kind::MovedTo);
        if (record.mask & IN_CLOSE_WRITE)
            add(WatchEvent::Kind::ClosedWrite);
        if (record.mask & IN_MODIFY)
            add(WatchEvent::Kind::Modified);
        if (record.mask & IN_ATTRIB)
            add(WatchEvent::Kind::Attrib);
        // A moved folder keeps its watch, so watchEnded stays false here; a deleted one gets a
        // second FolderGone from IN_IGNORED.
        if (record.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            event.name.clear();
            add(WatchEvent::Kind::FolderGone);
        }
        if (record.mask & IN_IGNORED) {
            Forget(record.wd);
            event.name.clear();
            event.watchEnded = true;
            add(WatchEvent::Kind::FolderGone);
        }
    }
}

