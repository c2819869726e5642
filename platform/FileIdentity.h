#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// Which file a path names at one moment: its device and inode, and when it
// was last written. An index is replaced by renaming a new file over its
// path, which keeps the path and changes the identity; a reader that keeps
// the identity of the file it opened tells at its next search that the path
// now names another file. The identity is taken before the file is opened, so
// a replacement racing the open costs one needless reopen, never a miss.
class FileIdentity {
public:
    // Names no file.
    FileIdentity() = default;
    // What `path` names now; no file when it cannot be looked at.
    static FileIdentity OfPath(const std::string& path);

    bool Exists() const { return m_exists; }
    // Both name a file, and the same one.
    bool IsSameFile(const FileIdentity& other) const;
    // The last write, in seconds since 1970; 0 when there is no file.
    std::int64_t ModifiedSeconds() const { return m_modified; }

private:
    bool m_exists = false;
    dev_t m_device = 0;
    ino_t m_inode = 0;
    std::int64_t m_modified = 0;
};
