#pragma once

#include <memory>
#include <string>
#include <vector>

// The roots an indexing run walks, in order.
class DriveList {
public:
    virtual ~DriveList() = default;
    // Fills `roots` (mount paths such as "/", "/home") and returns true, or
    // returns false with a reason in `error` when the list cannot be read.
    virtual bool FixedDrives(std::vector<std::string>& roots, std::string& error) = 0;
};

// The local disks of this computer, from the mount table.
std::unique_ptr<DriveList> MountTableDriveList(std::string mountinfoPath = "/proc/self/mountinfo");
// A fixed list of folders, for the command line's --root and for tests.
std::unique_ptr<DriveList> FixedRootList(std::vector<std::string> roots);
