#pragma once

#include "platform/UniqueFd.h"

#include <cstddef>
#include <string_view>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <vector>

// The entries of one folder, read whole with getdents64 from an open folder
// descriptor and handed out in the order the file system gave them, without
// "." and "..". Reading the folder at once means its descriptor can be closed
// and the walk can still go on through the rest of its entries.
class DirectoryListing {
public:
    struct Entry {
        const char* name; // NUL-terminated, valid until the next Read or Clear
        std::size_t nameLength;
        unsigned char type; // DT_DIR, DT_REG, ..., DT_UNKNOWN when the file system does not say
    };

    // Reads every entry of the folder open at `fd`, replacing what was held.
    // False with errno set when the listing broke off; the entries read
    // before are kept.
    bool Read(int fd);
    // The next entry, or false at the end.
    bool Next(Entry& entry);
    void Clear() { m_used = m_position = 0; }

private:
    std::vector<char> m_buffer; // kept between folders, so reading allocates only when a folder is the largest yet
    std::size_t m_used = 0;
    std::size_t m_position = 0;
};

// Opens the folder at the absolute `path` for listing, one name at a time from
// the root, so that no path is too long and no symbolic link on the way is
// followed. Invalid with errno set when it cannot be opened.
UniqueFd OpenFolderPath(std::string_view path);

// Opens the folder at `relative` (names joined by '/', none of them "." or
// "..") below the folder open at `base`, for listing. No symbolic link on the
// way is followed and no mount is crossed, so the folder opened lies on
// `base`'s file system, below it, whatever was renamed meanwhile; a path
// longer than the kernel takes at once is opened a part at a time. Invalid
// with errno set when it cannot be opened (EXDEV: a mount is on the way).
UniqueFd OpenFolderBeneath(int base, std::string_view relative);

// Whether a failure with `error` to open, list or stat an entry is about
// that entry itself (it may not be read, it is gone or was replaced), so that
// the walk may record it as found and go on. Anything else (out of
// descriptors or memory, an I/O error) is about the walk, which cannot then
// see the whole disk.
bool IsAboutTheEntry(int error);

// Opens the folder `name` inside the folder open at `dirFd` for listing. A
// symbolic link is never followed, and the open never blocks.
UniqueFd OpenFolderAt(int dirFd, const char* name);

// The status of `name` inside the folder open at `dirFd`, of the entry itself
// (a symbolic link's own status). Never opens it and never triggers an
// automount. False with errno set when it failed.
bool StatEntryAt(int dirFd, const char* name, unsigned mask, struct statx& status);

// The folder of `status` is the root of another mount than its parent folder
// (on device `parentDevice`): a walk records it and does not enter it.
bool IsMountRoot(const struct statx& status, dev_t parentDevice);

// The folder open at `fd` is the root of another mount than the folder above
// it. False when that cannot be told: nothing says otherwise.
bool IsMountRootAt(int fd);
// The same with the folder's own status taken already (with STATX_TYPE and
// STATX_INO): the folder above is stated only where the kernel does not
// tell a mount's root itself.
bool IsMountRootAt(int fd, const struct statx& self);
