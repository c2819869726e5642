#include "platform/DirectoryListing.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// One getdents64 call asks for this much; folders with more are read in turns.
constexpr std::size_t kReadSize = 32 * 1024;

// Flags of every folder opened for listing. O_NONBLOCK: should the entry have
// been swapped for a fifo or device since it was listed, the open fails on
// O_DIRECTORY instead of waiting on it.
constexpr int kListingFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;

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
    return UniqueFd(openat(dirFd, name, kListingFlags | O_NOFOLLOW));
}

bool StatEntryAt(int dirFd, const char* name, unsigned mask, struct statx& status)
{
    return statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, mask, &status) == 0;
}

namespace {

// The kernel takes a path of at most PATH_MAX bytes in one call; a longer one
// is opened in parts of about this many, cut after a '/'.
constexpr std::size_t kPathPart = 2048;

// openat2(2), where the kernel can refuse every link (and, with `resolve`
// saying so, every mount) on the way itself. ENOSYS where the kernel or a
// sandbox does not offer it.
long OpenAt2(int dirFd, const char* path, int flags, std::uint64_t resolve)
{
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = resolve;
    const long opened = syscall(SYS_openat2, dirFd, path, &how, sizeof how);
    if (opened < 0 && (errno == EINVAL || errno == E2BIG || errno == EPERM))
        errno = ENOSYS; // an older kernel, or a sandbox that filters the call
    return opened;
}

// One name at a time from `dirFd`, each refused when it is a link and, with
// `sameMount`, when it lies on another device than `dirFd`. The folders on
// the way need only be searchable, the last one readable.
UniqueFd OpenByNames(int dirFd, std::string_view path, bool sameMount)
{
    struct stat start;
    if (sameMount && fstat(dirFd, &start) != 0)
        return UniqueFd();
    UniqueFd held;
    int folder = dirFd;
    std::string name;
    for (std::size_t at = 0; at < path.size();) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos)
            end = path.size();
        name.assign(path.substr(at, end - at));
        at = end + 1;
        if (name.empty())
            continue;
        const bool last = path.find_first_not_of('/', end) == std::string_view::npos;
        UniqueFd next(openat(folder, name.c_str(), last ? kListingFlags | O_NOFOLLOW
                                                          : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat status;
        if (next.IsOpen() && sameMount && (fstat(next.Get(), &status) != 0 || status.st_dev != start.st_dev)) {
            errno = EXDEV;
            return UniqueFd();
        }
        if (!next.IsOpen() || last)
            return next;
        held = std::move(next);
        folder = held.Get();
    }
    return UniqueFd(openat(folder, ".", kListingFlags)); // the folder itself
}

} // namespace

UniqueFd OpenFolderPath(std::string_view path)
{
    if (path.empty() || path.front() != '/') {
        errno = EINVAL;
        return UniqueFd();
    }
    const std::string whole(path);
    const long opened = OpenAt2(AT_FDCWD, whole.c_str(), kListingFlags, RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
    if (opened >= 0)
        return UniqueFd(static_cast<int>(opened));
    if (errno != ENOSYS && errno != ENAMETOOLONG)
        return UniqueFd();
    const UniqueFd root(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    return root.IsOpen() ? OpenByNames(root.Get(), path, false) : UniqueFd();
}

UniqueFd OpenFolderBeneath(int base, std::string_view relative)
{
    constexpr std::uint64_t kResolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    static std::atomic<bool> openAt2Missing{false};
    UniqueFd held;
    int folder = base;
    std::string part;
    while (!openAt2Missing.load(std::memory_order_relaxed)) {
        std::string_view piece = relative;
        if (piece.size() > kPathPart)
            piece = piece.substr(0, piece.rfind('/', kPathPart)); // names are short: there is a '/'
        const bool whole = piece.size() == relative.size();
        part.assign(piece.empty() ? std::string_view(".") : piece);
        const int flags = whole ? kListingFlags : O_PATH | O_DIRECTORY | O_CLOEXEC;
        long opened = OpenAt2(folder, part.c_str(), flags, kResolve);
        // A rename on the way can leave the kernel unsure that the path stayed
        // below `base`; it then asks for another try.
        for (int tries = 1; opened < 0 && errno == EAGAIN && tries < 3; ++tries)
            opened = OpenAt2(folder, part.c_str(), flags, kResolve);
        if (opened < 0 && errno == ENOSYS) {
            openAt2Missing.store(true, std::memory_order_relaxed);
            break;
        }
        if (opened < 0 || whole)
            return UniqueFd(static_cast<int>(opened));
        held = UniqueFd(static_cast<int>(opened));
        folder = held.Get();
        relative.remove_prefix(piece.size() + 1);
    }
    return OpenByNames(folder, relative, true);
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
