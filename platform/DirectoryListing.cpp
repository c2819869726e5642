#include "platform/DirectoryListing.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// One getdents64 call asks for this much; folders with more are read in turns.
constexpr std::size_t kReadSize = 32 * 1024;

bool IsDots(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

} // namespace

bool DirectoryListing::Read(int fd)
{
    Clear();
    for (;;) {
        if (m_buffer.size() < m_used + kReadSize)
            m_buffer.resize(m_used + kReadSize);
        const ssize_t read = getdents64(fd, m_buffer.data() + m_used, kReadSize);
        if (read < 0)
            return false;
        if (read == 0)
            return true;
        m_used += static_cast<std::size_t>(read);
    }
}

bool DirectoryListing::Next(Entry& entry)
{
    while (m_position < m_used) {
        // The kernel lays records out 8-byte aligned, and every read starts on a record boundary.
        const auto* record = reinterpret_cast<const dirent64*>(m_buffer.data() + m_position);
        m_position += record->d_reclen;
        if (IsDots(record->d_name))
            continue;
        entry.name = record->d_name;
        entry.nameLength = std::strlen(record->d_name);
        entry.type = record->d_type;
        return true;
    }
    return false;
}

bool IsAboutTheEntry(int error)
{
    switch (error) {
    case EACCES:       // may not be read
    case EPERM:
    case ENOENT:       // gone since it was listed
    case ENOTDIR:      // replaced by something else
    case ELOOP:        // replaced by a link
    case ENXIO:        // a device or socket
    case ENODEV:
    case ENAMETOOLONG:
        return true;
    default:
        return false;
    }
}

UniqueFd OpenFolderAt(int dirFd, const char* name)
{
    // O_NONBLOCK: should the entry have been swapped for a fifo or device since
    // it was listed, the open fails on O_DIRECTORY instead of waiting on it.
    return UniqueFd(openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

bool StatEntryAt(int dirFd, const char* name, unsigned mask, struct statx& status)
{
    return statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, mask, &status) == 0;
}

UniqueFd OpenFolderPath(std::string_view path)
{
    if (path.empty() || path.front() != '/') {
        errno = EINVAL;
        return UniqueFd();
    }
    // One call where the kernel can refuse every link on the way itself.
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string whole(path);
    const long opened = syscall(SYS_openat2, AT_FDCWD, whole.c_str(), &how, sizeof how);
    if (opened >= 0)
        return UniqueFd(static_cast<int>(opened));
    if (errno != ENOSYS && errno != EINVAL && errno != E2BIG && errno != ENAMETOOLONG && errno != EPERM)
        return UniqueFd();

    // Else one name at a time. The folders on the way need only be
    // searchable, the last one readable.
    UniqueFd folder(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string name;
    for (std::size_t at = 1; folder.IsOpen() && at < path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        name.assign(path.substr(at, end - at));
        at = end + 1;
        if (name.empty())
            continue;
        const bool last = path.find_first_not_of('/', end) == std::string_view::npos;
        folder = last ? OpenFolderAt(folder.Get(), name.c_str())
                      : UniqueFd(openat(folder.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (last)
            return folder;
    }
    if (folder.IsOpen()) // the root itself
        folder = UniqueFd(open("/", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    return folder;
}

bool IsMountRoot(const struct statx& status, dev_t parentDevice)
{
    // The kernel says so where it can; else another device gives it away.
    if (status.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return (status.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return makedev(status.stx_dev_major, status.stx_dev_minor) != parentDevice;
}

bool IsMountRootAt(int fd)
{
    struct statx self;
    return statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &self) == 0 && IsMountRootAt(fd, self);
}

bool IsMountRootAt(int fd, const struct statx& self)
{
    if (self.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
        return (self.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    struct statx parent;
    return statx(fd, "..", 0, STATX_TYPE, &parent) == 0 &&
           IsMountRoot(self, makedev(parent.stx_dev_major, parent.stx_dev_minor));
}
