/*
 * Sorts a listed entry into a Step through a chain of early returns, where the order of the tests
 * decides which answer wins. The constructor records the identity of the index's folder once;
 * Decide compares it with the Lineage passed in, and uses that same chain of parents to stop
 * cycles. The values for a row are worked out separately from the same entry, with fallbacks when
 * it has no status.
 */
#include "indexer/EntryRules.h"

#include "index/DataLocations.h"
#include "index/IndexFiles.h"
#include "indexer/FileTime.h"
#include "indexer/PathLimit.h"
#include "platform/DirectoryListing.h"
#include "platform/Paths.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

EntryRules::EntryRules(Exclusions excluded, const std::string& indexPath) : m_excluded(std::move(excluded))
{
    if (indexPath.empty())
        return;
    struct stat folder;
    if (stat(FolderOf(indexPath).c_str(), &folder) != 0)
        return;
    // Must be set before the timings check below, as IsOwnFolder answers false until then. When
    // the stat above fails it stays false, and no entry is ever taken for the program's own.
    m_ownKnown = true;
    m_ownDevice = folder.st_dev;
    m_ownInode = folder.st_ino;
    m_indexName = BaseName(indexPath);
    const std::string timings = GetTimingsPath();
    struct stat dataFolder;
    if (!timings.empty() && stat(FolderOf(timings).c_str(), &dataFolder) == 0 &&
        IsOwnFolder(dataFolder.st_dev, dataFolder.st_ino))
        m_timingsName = BaseName(timings);
}

bool EntryRules::IsOwnFileName(std::string_view name) const
{
    return ::IsOwnFileName(m_indexName, name) || (!m_timingsName.empty() && name == m_timingsName);
}

EntryRules::Decision EntryRules::Decide(const Lineage& lineage, std::string_view folderPath,
                                        const FolderContents::Entry& entry, std::string& entryPath) const
{
    // Both halves are needed: a file of the same name in any other folder is an ordinary entry.
    if (IsOwnFolder(lineage.device, lineage.inode) && IsOwnFileName(entry.name))
        return {Step::Own, 0};
    if (m_excluded.SkipsName(entry.name))
        return {Step::Excluded, 0};
    const bool stated = entry.statError == 0;
    const bool isFolder = entry.type == DT_DIR || (entry.type == DT_UNKNOWN && stated && S_ISDIR(entry.status->mode));
    // What the listing cannot tell and the status did not might be a folder
    // and its contents.
    const int unseen = !stated && !IsAboutTheEntry(entry.statError) ? entry.statError : 0;
    // An I/O error on an entry listed as DT_REG is dropped, since it cannot hide a subtree; on
    // DT_UNKNOWN it is passed on.
    if (!isFolder)
        return {Step::File, entry.type == DT_UNKNOWN ? unseen : 0};
    JoinPath(folderPath, entry.name, entryPath);
    if (m_excluded.SkipsFolder(entryPath))
        return {Step::Excluded, 0};
    if (!stated)
        return {Step::Folder, unseen};
    const EntryStatus& status = *entry.status;
    // The mode is tested even after DT_DIR, because the listing may be older than the status. A
    // path of exactly kMaxPathBytes is still entered.
    if (entryPath.size() > kMaxPathBytes || !S_ISDIR(status.mode) || IsMountRoot(status, lineage.device) ||
        IsOnTheWay(lineage, status))
        return {Step::Folder, 0};
    return {Step::EnterFolder, 0};
}

bool EntryRules::IsOnTheWay(const Lineage& lineage, const EntryStatus& status)
{
    // Starts at the containing folder itself, then climbs to the root. Inode numbers repeat across
    // devices, so both must match.
    for (const Lineage* up = &lineage; up; up = up->above)
        if (up->inode == status.inode && up->device == status.device)
            return true;
    return false;
}

EntryRules::Unopened EntryRules::WhenNotOpened(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case ENAMETOOLONG:
        return Unopened::Unreadable;
    case ENOENT:  // gone
    case ENOTDIR: // a file in its place
    case ELOOP:   // a link in its place
    case ENXIO:   // a device or socket in its place
    case ENODEV:
    case EXDEV:   // a mount put on the way
    case EAGAIN:  // a rename on the way, which the kernel could not see past
        return Unopened::Replaced;
    default:
        return Unopened::Failure;
    }
}

bool EntryRules::MayHoldRows(std::string_view path, bool isRoot) const
{
    return path.size() <= kMaxPathBytes && (isRoot || !m_excluded.LeavesOut(path));
}

bool EntryRules::Excludes(std::string_view folderPath, std::string_view name, bool isFolder) const
{
    // A file is judged by name alone; the path is joined only for a folder whose name passed.
    return m_excluded.SkipsName(name) || (isFolder && m_excluded.SkipsFolder(JoinPath(folderPath, name)));
}

EntryRules::FileRow EntryRules::FileRowOf(const FolderContents::Entry& entry) const
{
    // Mode 0 means unknown to TypeOf, and the status is not touched here.
    if (entry.statError != 0)
        return {0, 0, m_types.TypeOf(entry.name, 0)};
    const EntryStatus& status = *entry.status;
    return {static_cast<std::int64_t>(status.size), static_cast<std::int64_t>(FileTimeOf(status.modified)),
            m_types.TypeOf(entry.name, status.mode)};
}

std::int64_t EntryRules::FolderTimeOf(const FolderContents::Entry& entry)
{
    return entry.statError == 0 ? static_cast<std::int64_t>(FileTimeOf(entry.status->modified)) : 0;
}
