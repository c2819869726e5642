#pragma once

#include "platform/DirectoryListing.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

// What a walk needs of an entry's own status (a link's, never its target's).
struct EntryStatus {
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    statx_timestamp modified{};
    dev_t device = 0;
    std::uint32_t mode = 0;
    bool mountRootKnown = false; // the kernel says whether it is the root of a mount
    bool mountRoot = false;
};

// The entry of `status` is the root of another mount than its folder, which
// lies on `folderDevice`: a walk records it and does not enter it.
bool IsMountRoot(const EntryStatus& status, dev_t folderDevice);

// The status of `name` in the folder open at `fd`, as a walk takes it (the
// entry's own, never following a link or triggering an automount). False
// with errno set when it cannot be had.
bool StateEntryAt(int fd, const char* name, EntryStatus& status);

// One folder read whole: every entry the file system lists (without "." and
// ".."), in its order, each with its own status. A walk then goes through it
// without the folder's descriptor and without a call of its own per entry,
// and the reading can be done on another thread, ahead of the walk.
class FolderContents {
public:
    struct Entry {
        std::string_view name; // NUL-terminated where it lies
        unsigned char type;    // as listed: DT_DIR, DT_REG, …, DT_UNKNOWN when the file system does not say
        int statError;         // 0 when `status` holds
        const EntryStatus* status;
    };

    // Lists the folder open at `fd` through `listing` (a buffer of the
    // calling thread's, as large as the largest folder it has read) and
    // states each entry (never following a link or triggering an automount),
    // replacing what was held. Only the names are kept, so that many folders
    // read ahead hold little. False with errno set when the listing broke
    // off: the entries listed before are kept, stated.
    bool Read(int fd, DirectoryListing& listing);
    void Clear();

    std::size_t Count() const { return m_items.size(); }
    Entry At(std::size_t index) const;

    // For tests only: while set, `hook` is called by every Read, on its
    // thread, with the folder's descriptor once the folder is listed and
    // before any entry is stated, so that a test can change the folder in
    // that moment. Null (none) unless a test sets it.
    using AfterListingHook = void (*)(int fd);
    static void SetAfterListingHookForTests(AfterListingHook hook);

private:
    struct Item {
        std::uint32_t nameOffset; // in m_names, where each name is followed by a NUL
        std::uint32_t nameLength;
        unsigned char type;
        int statError;
        EntryStatus status;
    };
    std::string m_names;
    std::vector<Item> m_items;
};
