/*
 * Watches folders through one fanotify group and turns the kernel's records into WatchEvents.
 * AddWatch marks a folder and files its key, made of file system id and file handle, under a watch
 * number; ParseEvents splits a buffer into events, and ReadEvent finds the watch again by the same
 * key. m_states runs parallel to the watch numbers and tells which are still live, because a mark
 * can go on reporting after its watch was given up. Subfolders without a mark are kept in
 * m_children, so that their attribute changes can be reported through the parent's watch.
 */
#include "platform/FanotifyWatcher.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/statfs.h>

namespace {

// FAN_EVENT_ON_CHILD is what makes a folder's mark report writes to the files in it, and FAN_ONDIR
// adds the events whose subject is itself a folder.
constexpr std::uint64_t kCommonMask = FAN_CREATE | FAN_DELETE | FAN_ATTRIB | FAN_CLOSE_WRITE | FAN_MODIFY |
                                      FAN_DELETE_SELF | FAN_MOVE_SELF | FAN_ONDIR | FAN_EVENT_ON_CHILD;
// A kernel without FAN_RENAME (before 5.17) reports the two halves of a move
// apart and unpaired.
constexpr std::uint64_t kRenameMask = kCommonMask | FAN_RENAME;
// Without FAN_RENAME each half comes as its own event, and ReadEvent passes it on with cookie 0.
constexpr std::uint64_t kMoveMask = kCommonMask | FAN_MOVED_FROM | FAN_MOVED_TO;

// The key of a folder: its file system's id and its file handle, as events
// report them.
std::string HandleKey(const void* fsid, int handleType, const unsigned char* handle, std::size_t length)
{
    // The raw bytes are joined without separators. That is unambiguous because the id and the type
    // have fixed sizes and only the handle at the end varies. KeyOf and ParseRecord must both
    // build keys here, or lookups would miss.
    std::string key(static_cast<const char*>(fsid), sizeof(__kernel_fsid_t));
    key.append(reinterpret_cast<const char*>(&handleType), sizeof handleType);
    key.append(reinterpret_cast<const char*>(handle), length);
    return key;
}

// The key events give the folder `name` inside `dirFd` (the folder itself
// for an empty name); empty when it cannot be had.
std::string KeyOf(int dirFd, const char* name)
{
    struct statfs fileSystem;
    alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<file_handle*>(storage);
    // The call reads this field as the room available and overwrites it with the length used,
    // which is the length the key takes.
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (fstatfs(dirFd, &fileSystem) != 0 ||
        name_to_handle_at(dirFd, name, handle, &mountId, name[0] == '\0' ? AT_EMPTY_PATH : 0) != 0)
        return {};
    return HandleKey(&fileSystem.f_fsid, handle->handle_type, handle->f_handle, handle->handle_bytes);
}

struct FolderRecord {
    std::string key;
    std::string name; // "." for an event on the marked folder itself
};

// A record is an info header, the file system id, a file handle with its bytes, then the name.
// With a 4-byte header, an 8-byte id, an 8-byte handle head and 8 handle bytes, the name starts at
// 28. False when the record is too short for what it claims to hold.
bool ParseRecord(const char* data, std::size_t length, FolderRecord& record)
{
    const std::size_t head = sizeof(fanotify_event_info_header) + sizeof(__kernel_fsid_t);
    if (length < head + sizeof(file_handle))
        return false;
    file_handle handle;
    std::memcpy(&handle, data + head, sizeof handle);
    const std::size_t handleEnd = head + sizeof(file_handle) + handle.handle_bytes;
    if (handleEnd > length)
        return false;
    record.key = HandleKey(data + sizeof(fanotify_event_info_header), handle.handle_type,
                           reinterpret_cast<const unsigned char*>(data + head + sizeof(file_handle)),
                           handle.handle_bytes);
    // The name may be followed by padding, so it ends at the first NUL, and the search stops at
    // the end of the record.
    record.name.assign(data + handleEnd, strnlen(data + handleEnd, length - handleEnd));
    return true;
}

} // namespace

std::unique_ptr<FanotifyWatcher> FanotifyWatcher::Open(std::size_t budget)
{
    UniqueFd fd(fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC | FAN_NONBLOCK,
                              O_RDONLY | O_CLOEXEC | O_LARGEFILE));
    if (!fd.IsOpen())
        return nullptr;
    if (budget == 0)
        budget = HalfOfLimit("/proc/sys/fs/fanotify/max_user_marks", 4096);
    std::unique_ptr<FanotifyWatcher> watcher(new FanotifyWatcher(std::move(fd), budget));
    if (!watcher->IsUsable())
        return nullptr;
    // Starts with the fuller mask; the first AddWatch finds out whether the kernel takes it.
    watcher->m_mask = kRenameMask;
    return watcher;
}

// The parent must be live when an event comes in, otherwise ReadEvent ignores this entry. A later
// note for the same folder replaces the earlier one, as after a rename.
void FanotifyWatcher::NoteUnwatchedChild(int parentWatch, int parentFd, const char* name)
{
    std::string key = KeyOf(parentFd, name);
    if (!key.empty())
        m_children[std::move(key)] = {parentWatch, name};
}

int FanotifyWatcher::AddWatch(int folderFd)
{
    std::string key = KeyOf(folderFd, "");
    if (key.empty())
        return -1;

    int marked = fanotify_mark(Fd(), FAN_MARK_ADD | FAN_MARK_ONLYDIR, m_mask, folderFd, nullptr);
    // Only the first refusal of the rename mask is retried. The smaller mask stays in m_mask, so
    // later marks use it at once and a further EINVAL counts as a failure.
    if (marked != 0 && errno == EINVAL && m_mask == kRenameMask) {
        m_mask = kMoveMask;
        marked = fanotify_mark(Fd(), FAN_MARK_ADD | FAN_MARK_ONLYDIR, m_mask, folderFd, nullptr);
    }
    if (marked != 0)
        return -1;

    // The folder now reports its own changes, so the way through its parent is no longer needed.
    m_children.erase(key);
    const int watch = m_marks.Add(key);
    // A number equal to the size of m_states has no state yet and gets one; a lower one already
    // has its slot, which is set live again below.
    if (static_cast<std::size_t>(watch) == m_states.size()) {
        m_states.push_back(State::Live);
        SetCount(m_marks.Size());
    }
    m_states[static_cast<std::size_t>(watch)] = State::Live;
    return watch;
}

// Changes the state only. The kernel's mark and the key in m_marks stay, so events may still
// arrive and are recognised as belonging to a watch that is not live.
void FanotifyWatcher::Remove(int watch)
{
    if (watch >= 0 && static_cast<std::size_t>(watch) < m_states.size())
        m_states[static_cast<std::size_t>(watch)] = State::Forgotten;
}

void FanotifyWatcher::Unwatch(int watch, int folderFd)
{
    // The descriptor may by now be open on another folder than the one this number stands for, and
    // that folder's mark must not be taken away.
    if (!Watches(watch, folderFd))
        return Remove(watch);
    // Every event this group ever asked for, whichever mask the kernel took.
    if (fanotify_mark(Fd(), FAN_MARK_REMOVE | FAN_MARK_ONLYDIR, kRenameMask | kMoveMask, folderFd, nullptr) == 0)
        Release(watch);
    else
        Remove(watch);
}

bool FanotifyWatcher::Watches(int watch, int folderFd) const
{
    if (watch < 0 || static_cast<std::size_t>(watch) >= m_states.size() ||
        m_states[static_cast<std::size_t>(watch)] != State::Live)
        return false;
    const std::string key = KeyOf(folderFd, "");
    return !key.empty() && m_marks.Find(key) == watch;
}

// For a mark that is gone from the kernel: the key leaves the table and the count drops, which
// Remove does not do.
void FanotifyWatcher::Release(int watch)
{
    if (!m_marks.Remove(watch))
        return;
    m_states[static_cast<std::size_t>(watch)] = State::Forgotten;
    SetCount(m_marks.Size());
}

void FanotifyWatcher::ParseEvents(const char* records, std::size_t length, std::vector<WatchEvent>& events)
{
    for (std::size_t at = 0; at + sizeof(fanotify_event_metadata) <= length;) {
        fanotify_event_metadata metadata;
        // Copied out because the buffer need not be aligned for the structure.
        std::memcpy(&metadata, records + at, sizeof metadata);
        // A length below the header's size could keep the loop from advancing, and one past the
        // end would read outside the buffer.
        if (metadata.event_len < sizeof metadata || at + metadata.event_len > length)
            break;
        if (metadata.fd >= 0)
            close(metadata.fd); // groups that report handles give none, but never leak one
        // An overflow belongs to no folder, so a default WatchEvent stands for it.
        if (metadata.mask & FAN_Q_OVERFLOW)
            events.push_back({});
        else
            ReadEvent(records + at, metadata.event_len, events);
        at += metadata.event_len;
    }
}

void FanotifyWatcher::ReadEvent(const char* event, std::size_t length, std::vector<WatchEvent>& events)
{
    fanotify_event_metadata metadata;
    std::memcpy(&metadata, event, sizeof metadata);

    // One record names the folder and entry; a rename has one for each side
    // that is watched.
    FolderRecord records[2];
    // Each entry gives the record type of the same index in records.
    int kinds[2] = {0, 0};
    int count = 0;
    // Starts at the length the kernel states for its metadata. Records of other types, or that do
    // not parse, are stepped over by their own length and leave the slot free for the next.
    for (std::size_t at = metadata.metadata_len; at + sizeof(fanotify_event_info_header) <= length && count < 2;) {
        fanotify_event_info_header header;
        std::memcpy(&header, event + at, sizeof header);
        if (header.len == 0 || at + header.len > length)
            break;
        if ((header.info_type == FAN_EVENT_INFO_TYPE_DFID_NAME || header.info_type == FAN_EVENT_INFO_TYPE_OLD_DFID_NAME ||
             header.info_type == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME) &&
            ParseRecord(event + at, header.len, records[count]))
            kinds[count++] = header.info_type;
        at += header.len;
    }

    // Both sides of a rename share one cookie so that they can be paired. Zero means unpaired, so
    // a counter that wraps to 0 is moved on to 1. A rename with one side reported gets 0.
    const std::uint32_t cookie = count == 2 ? (++m_nextCookie == 0 ? ++m_nextCookie : m_nextCookie) : 0;
    for (int i = 0; i < count; ++i) {
        const int watch = m_marks.Find(records[i].key);
        const bool self = records[i].name == ".";
        // Taken before Release below changes the state, so that the deletion of a watched folder
        // is still reported as FolderGone.
        const bool live = watch != HandleTable::kNone && m_states[static_cast<std::size_t>(watch)] == State::Live;
        if (watch != HandleTable::kNone && metadata.mask & FAN_DELETE_SELF && self)
            Release(watch); // the mark went with the folder
        if (!live) {
            // An unwatched subfolder's own status, through its parent's watch;
            // also one whose mark outlived its watch (moved out of the tree
            // and back in, then found closed): its mark still reports it.
            const auto child = m_children.find(records[i].key);
            const bool placed = child != m_children.end() && records[i].name == "." && (metadata.mask & FAN_ATTRIB) &&
                                static_cast<std::size_t>(child->second.first) < m_states.size() &&
                                m_states[static_cast<std::size_t>(child->second.first)] == State::Live;
            if (placed) {
                WatchEvent& event = events.emplace_back();
                event.kind = WatchEvent::Kind::Attrib;
                event.watch = child->second.first;
                event.name = child->second.second;
                event.isFolder = true;
            }
            continue; // else a folder that is not watched (a rename's far side) or no longer
        }

        WatchEvent base;
        base.watch = watch;
        base.isFolder = (metadata.mask & FAN_ONDIR) != 0;
        // The name stays empty when the event is about the watched folder itself.
        if (!self)
            base.name = records[i].name;
        const auto add = [&](WatchEvent::Kind kind, std::uint32_t eventCookie = 0) {
            events.push_back(base);
            events.back().kind = kind;
            events.back().cookie = eventCookie;
        };
        // The record's type already says which side this is, so the mask is not consulted for
        // renames.
        if (kinds[i] == FAN_EVENT_INFO_TYPE_OLD_DFID_NAME) {
            add(WatchEvent::Kind::MovedFrom, cookie);
            continue;
        }
        if (kinds[i] == FAN_EVENT_INFO_TYPE_NEW_DFID_NAME) {
            add(WatchEvent::Kind::MovedTo, cookie);
            continue;
        }
        if (self) {
            // Changes to the watched folder itself.
            if (metadata.mask & FAN_ATTRIB)
                add(WatchEvent::Kind::Attrib);
            if (metadata.mask & (FAN_DELETE_SELF | FAN_MOVE_SELF)) {
                add(WatchEvent::Kind::FolderGone);
                // After a deletion the watch has been released above; after a move the mark stays
                // on the folder, so the watch has not ended.
                events.back().watchEnded = (metadata.mask & FAN_DELETE_SELF) != 0;
            }
            continue;
        }
        // The kernel may merge several changes to one entry into a single event, so each bit is
        // tested and adds its own WatchEvent. FAN_CREATE with FAN_CLOSE_WRITE gives Created, then
        // ClosedWrite; the order is that of these tests, not necessarily that of the changes.
        if (metadata.mask & FAN_CREATE)
            add(WatchEvent::Kind::Created);
        if (metadata.mask & FAN_DELETE)
            add(WatchEvent::Kind::Deleted);
        if (metadata.mask & FAN_MOVED_FROM)
            add(WatchEvent::Kind::MovedFrom);
        if (metadata.mask & FAN_MOVED_TO)
            add(WatchEvent::Kind::MovedTo);
        if (metadata.mask & FAN_CLOSE_WRITE)
            add(WatchEvent::Kind::ClosedWrite);
        if (metadata.mask & FAN_MODIFY)
            add(WatchEvent::Kind::Modified);
        if (metadata.mask & FAN_ATTRIB)
            add(WatchEvent::Kind::Attrib);
    }
}
