/*
 * Reads a folder in two passes: the listing is taken whole first, then each entry is stated
 * against the open descriptor. Names go into one shared buffer and each item holds an offset into
 * it, from which At builds its view.
 */
#include "platform/FolderContents.h"

#include <atomic>
#include <cerrno>
#include <sys/sysmacros.h>

namespace {

// Enough to tell a folder, a mount's root and a cycle, and a file's size,
// mode and last-write time.
constexpr unsigned kStatMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME;

std::atomic<FolderContents::AfterListingHook> g_afterListing{nullptr};

} // namespace

bool IsMountRoot(const EntryStatus& status, dev_t folderDevice)
{
    // Without the kernel's answer, a differing device number decides, which cannot tell a bind
    // mount of the same file system.
    return status.mountRootKnown ? status.mountRoot : status.device != folderDevice;
}

bool FolderContents::Read(int fd, DirectoryListing& listing)
{
    Clear();
    const bool listed = listing.Read(fd);
    // Kept here because the hook and the stat calls below may overwrite errno.
    const int listError = errno;
    if (const AfterListingHook hook = g_afterListing.load(std::memory_order_relaxed))
        hook(fd);
    DirectoryListing::Entry entry;
    while (listing.Next(entry)) {
        Item& item = m_items.emplace_back();
        item.nameOffset = static_cast<std::uint32_t>(m_names.size());
        item.nameLength = static_cast<std::uint32_t>(entry.nameLength);
        item.type = entry.type;
        // The extra byte copies the NUL: "a" then "bc" get offsets 0 and 2. Offsets outlast the
        // buffer's reallocation, pointers would not.
        m_names.append(entry.name, entry.nameLength + 1);
        // An entry that vanished since the listing stays as an item, with its error and a default
        // status.
        item.statError = StateEntryAt(fd, entry.name, item.status) ? 0 : errno;
    }
    errno = listError;
    return listed;
}

bool StateEntryAt(int fd, const char* name, EntryStatus& status)
{
    struct statx stated;
    if (!StatEntryAt(fd, name, kStatMask, stated))
        return false;
    status.size = stated.stx_size;
    status.inode = stated.stx_ino;
    status.modified = stated.stx_mtime;
    status.device = makedev(stated.stx_dev_major, stated.stx_dev_minor);
    status.mode = stated.stx_mode;
    status.mountRootKnown = (stated.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    status.mountRoot = (stated.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return true;
}

void FolderContents::SetAfterListingHookForTests(AfterListingHook hook) { g_afterListing.store(hook); }

void FolderContents::Clear()
{
    m_names.clear();
    m_items.clear();
}

FolderContents::Entry FolderContents::At(std::size_t index) const
{
    const Item& item = m_items[index];
    // The view and status pointer last only until the next Read or Clear.
    return {std::string_view(m_names.data() + item.nameOffset, item.nameLength), item.type, item.statError, &item.status};
}
