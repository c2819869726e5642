#include "platform/DriveList.h"

#include "platform/Exclusions.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// File systems that keep files on a local disk. Everything else is pseudo
// (proc, sysfs, cgroup…), memory (tmpfs), network (nfs, cifs, sshfs…), or an
// optical disc or image (iso9660, udf, squashfs), and is not walked.
const std::set<std::string, std::less<>> kLocalFileSystems = {
    "ext2", "ext3",  "ext4", "xfs",     "btrfs",  "f2fs",     "zfs",    "ntfs",    "ntfs3", "vfat",
    "msdos", "exfat", "jfs", "reiserfs", "bcachefs", "hfs", "hfsplus", "nilfs2", "fuseblk", "overlay",
};

struct Mount {
    std::string device; // "major:minor"
    std::string root;   // the folder of the file system that the mount shows
    std::string path;   // where it is mounted
    std::string type;
    std::string source; // the device or other source it was mounted from
};

// The mount table escapes space, tab, newline and backslash as \ooo.
std::string Unescape(std::string_view field)
{
    std::string text;
    text.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const bool escape = field[i] == '\\' && i + 3 < field.size() &&
                            std::all_of(field.begin() + i + 1, field.begin() + i + 4,
                                        [](char c) { return c >= '0' && c <= '7'; });
        if (escape) {
            text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            text += field[i];
        }
    }
    return text;
}

// One line: id parent major:minor root mount-point options [optional…] - type source super-options
bool ParseMountLine(const std::string& line, Mount& mount)
{
    std::istringstream fields(line);
    std::string id, parent, device, root, path, options, field;
    if (!(fields >> id >> parent >> device >> root >> path >> options))
        return false;
    while (fields >> field && field != "-") {
    }
    if (field != "-" || !(fields >> mount.type))
        return false;
    if (fields >> field)
        mount.source = Unescape(field);
    mount.device = device;
    mount.root = Unescape(root);
    mount.path = Unescape(path);
    return true;
}

bool IsInside(const std::string& folder, const std::string& outer)
{
    if (outer == "/")
        return true;
    return folder.size() >= outer.size() && folder.compare(0, outer.size(), outer) == 0 &&
           (folder.size() == outer.size() || folder[outer.size()] == '/');
}

class MountTableDrives : public DriveList {
public:
    MountTableDrives(std::string mountinfoPath, std::string sysfsRoot)
        : m_mountinfoPath(std::move(mountinfoPath)), m_sysfsRoot(std::move(sysfsRoot))
    {
    }

    Result<std::vector<std::string>> FixedDrives() override
    {
        std::ifstream table(m_mountinfoPath);
        if (!table)
            return Error::FromErrno(errno, "Cannot read the mount table " + m_mountinfoPath);
        std::vector<Mount> mounts;
        for (std::string line; std::getline(table, line);) {
            Mount mount;
            if (ParseMountLine(line, mount))
                mounts.push_back(std::move(mount));
        }
        if (table.bad())
            return Error::FromErrno(errno, "Cannot read the mount table " + m_mountinfoPath);

        std::vector<Mount> fixed = FixedMounts(VisibleMounts(std::move(mounts)));
        std::vector<std::string> roots;
        for (const Mount& mount : WithoutRepeats(fixed))
            roots.push_back(mount.path);
        return roots;
    }

    bool RootsMustBeReadable() const override { return false; }

private:
    // A later mount on the same path hides the earlier ones; only the one on
    // top can be walked. The table lists mounts in the order they were made.
    static std::vector<Mount> VisibleMounts(std::vector<Mount> mounts)
    {
        std::vector<Mount> visible;
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
            if (std::none_of(visible.begin(), visible.end(), [&](const Mount& m) { return m.path == it->path; }))
                visible.push_back(std::move(*it));
        std::sort(visible.begin(), visible.end(), [](const Mount& a, const Mount& b) { return a.path < b.path; });
        return visible;
    }

    std::vector<Mount> FixedMounts(std::vector<Mount> mounts) const
    {
        std::erase_if(mounts, [&](const Mount& mount) {
            return !kLocalFileSystems.contains(mount.type) || IsRemovable(mount.device) ||
                   IsRemovableSource(mount.source);
        });
        return mounts;
    }

    // A mount whose device another listed mount shows from a folder that holds
    // this mount's root would put the same files in the index twice. Of two
    // mounts showing the same folder, the first by path stays. Subvolumes of
    // one btrfs device have roots side by side and all stay.
    static std::vector<Mount> WithoutRepeats(const std::vector<Mount>& mounts)
    {
        std::vector<Mount> kept;
        for (std::size_t i = 0; i < mounts.size(); ++i) {
            const Mount& mount = mounts[i];
            bool shown = false;
            for (std::size_t j = 0; j < mounts.size() && !shown; ++j) {
                const Mount& other = mounts[j];
                if (j == i || other.device != mount.device || !IsInside(mount.root, other.root))
                    continue;
                shown = other.root != mount.root || j < i;
            }
            if (!shown)
                kept.push_back(mount);
        }
        return kept;
    }

    // sysfs marks a removable disk in its own folder; a partition's folder
    // lies inside its disk's, so the mark is one level up.
    bool IsRemovable(const std::string& device) const
    {
        if (device.starts_with("0:"))
            return false; // no block device: overlay, btrfs subvolumes, zfs
        const std::string folder = m_sysfsRoot + "/dev/block/" + device;
        for (const char* mark : {"/removable", "/../removable"}) {
            std::ifstream file(folder + mark);
            char flag = 0;
            if (file >> flag)
                return flag == '1';
        }
        return false;
    }

    // The device numbers of some file systems (btrfs, and any on a device
    // mapper) name no disk; the block device the mount came from does.
    bool IsRemovableSource(const std::string& source) const
    {
        struct stat st;
        if (source.empty() || source.front() != '/' || stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
            return false;
        return IsRemovable(std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)));
    }

    std::string m_mountinfoPath;
    std::string m_sysfsRoot;
};

class ScopeRoots : public DriveList {
public:
    ScopeRoots(const IndexScope& scope, std::unique_ptr<DriveList> disks)
        : m_folders(scope.folders), m_extraFolders(scope.extraFolders), m_disks(std::move(disks))
    {
    }

    Result<std::vector<std::string>> FixedDrives() override
    {
        std::vector<std::string> roots;
        if (m_folders.empty()) {
            auto disks = m_disks->FixedDrives();
            if (!disks)
                return disks.Failure();
            roots = std::move(*disks);
        }
        for (const auto* list : {&m_folders, &m_extraFolders})
            for (const std::string& folder : *list) {
                struct stat st;
                const std::string path = folder.empty() ? folder : PlainFolderPath(folder);
                if (!path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                    roots.push_back(path);
            }
        return roots;
    }

    bool RootsMustBeReadable() const override { return m_folders.empty() && m_disks->RootsMustBeReadable(); }

private:
    std::vector<std::string> m_folders;
    std::vector<std::string> m_extraFolders;
    std::unique_ptr<DriveList> m_disks;
};

class FixedRoots : public DriveList {
public:
    explicit FixedRoots(std::vector<std::string> roots) : m_roots(std::move(roots)) {}

    Result<std::vector<std::string>> FixedDrives() override { return m_roots; }

private:
    std::vector<std::string> m_roots;
};

} // namespace

std::unique_ptr<DriveList> MountTableDriveList(std::string mountinfoPath, std::string sysfsRoot)
{
    return std::make_unique<MountTableDrives>(std::move(mountinfoPath), std::move(sysfsRoot));
}

std::unique_ptr<DriveList> FixedRootList(std::vector<std::string> roots)
{
    return std::make_unique<FixedRoots>(std::move(roots));
}

std::unique_ptr<DriveList> ScopeDriveList(const IndexScope& scope, std::unique_ptr<DriveList> disks)
{
    if (scope.folders.empty() && scope.extraFolders.empty())
        return disks;
    return std::make_unique<ScopeRoots>(scope, std::move(disks));
}
