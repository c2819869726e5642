/*
 * Turns a path into its device, inode and write time with one stat call, and compares two such
 * snapshots.
 */
#include "platform/FileIdentity.h"

#include <sys/stat.h>

FileIdentity FileIdentity::OfPath(const std::string& path)
{
    FileIdentity identity;
    struct stat status{};
    // stat follows symbolic links, so the identity is that of the target.
    if (path.empty() || stat(path.c_str(), &status) != 0)
        return identity;
    identity.m_exists = true;
    identity.m_device = status.st_dev;
    identity.m_inode = status.st_ino;
    identity.m_modified = static_cast<std::int64_t>(status.st_mtim.tv_sec);
    return identity;
}

bool FileIdentity::IsSameFile(const FileIdentity& other) const
{
    return m_exists && other.m_exists && m_device == other.m_device && m_inode == other.m_inode;
}
