#pragma once

#include "platform/IndexScope.h"
#include "platform/Result.h"

#include <memory>
#include <string>
#include <vector>

// The roots an indexing run walks, in order.
class DriveList {
public:
    virtual ~DriveList() = default;
    // The roots (mount paths such as "/", "/home"), or why the list cannot be read.
    virtual Result<std::vector<std::string>> FixedDrives() = 0;
    // Whether a root that the user may not read fails the run. A folder named
    // by the user must be read; a disk of the computer that the user may not
    // read (a firmware partition) keeps its row without contents, as any
    // such folder does.
    virtual bool RootsMustBeReadable() const { return true; }
};

// The local disks of this computer, from the mount table: mounts of local disk
// file systems (overlay included) on block devices that sysfs does not mark
// removable; pseudo, memory, network, optical and image file systems passed
// over; a mount that shows what another listed mount already shows (a bind
// mount) passed over; ordered by mount path. `sysfsRoot` is where sysfs is
// mounted.
std::unique_ptr<DriveList> MountTableDriveList(std::string mountinfoPath = "/proc/self/mountinfo",
                                               std::string sysfsRoot = "/sys");
// A fixed list of folders, for the command line's --root and for tests.
std::unique_ptr<DriveList> FixedRootList(std::vector<std::string> roots);
// The roots `scope` asks for: its folders, or without any those `disks`
// lists; then its extra folders that are folders at the time of the run. A
// folder named there that is missing or unreadable is passed over or keeps
// its row without contents, as a disk does: a disk that is unplugged must
// not fail every run.
std::unique_ptr<DriveList> ScopeDriveList(const IndexScope& scope, std::unique_ptr<DriveList> disks);
