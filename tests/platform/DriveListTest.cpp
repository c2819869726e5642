#include "platform/DriveList.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// A desktop's mount table: what a walk must and must not see.
constexpr const char* kMountTable =
    // root on ext4 on a virtual disk's partition
    "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
    "23 22 0:22 / /proc rw,nosuid shared:5 - proc proc rw\n"
    "24 22 0:21 / /sys rw,nosuid shared:6 - sysfs sysfs rw\n"
    "25 22 0:5 / /dev rw,nosuid shared:2 - devtmpfs udev rw,size=4000k\n"
    "26 25 0:23 / /dev/pts rw shared:3 - devpts devpts rw,gid=5\n"
    "27 22 0:24 / /run rw,nosuid shared:7 - tmpfs tmpfs rw\n"
    "28 24 0:26 / /sys/fs/cgroup rw shared:9 - cgroup2 cgroup2 rw\n"
    "29 22 0:27 / /tmp rw shared:10 - tmpfs tmpfs rw\n"
    // /home on a btrfs subvolume, shown a second time by a bind mount, and
    // another subvolume of the same device beside it
    "30 22 0:31 /@home /home rw,relatime shared:11 - btrfs /dev/nvme0n1p2 rw,subvol=/@home\n"
    "31 22 0:31 /@home /srv/home-bind rw,relatime shared:11 - btrfs /dev/nvme0n1p2 rw,subvol=/@home\n"
    "32 22 0:31 /@data /data rw,relatime shared:12 - btrfs /dev/nvme0n1p2 rw,subvol=/@data\n"
    // a folder of the root file system bound elsewhere
    "33 22 254:1 /var/www /srv/www rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
    "34 22 0:40 / /mnt/nfs rw,relatime shared:13 - nfs4 server:/export rw,addr=10.0.0.2\n"
    "35 22 0:41 / /mnt/share rw,relatime shared:14 - cifs //server/share rw\n"
    // a USB stick
    "36 22 8:17 / /media/user/STICK rw,nosuid shared:15 - vfat /dev/sdb1 rw\n"
    "37 22 7:0 / /snap/core/1 ro shared:16 - squashfs /dev/loop0 ro\n"
    "38 22 11:0 / /media/cdrom ro shared:17 - iso9660 /dev/sr0 ro\n"
    "39 22 0:50 / /var/lib/containers/merged rw shared:18 - overlay overlay rw,lowerdir=/l,upperdir=/u\n"
    // a second disk with a space in its mount path
    "40 22 8:33 / /mnt/my\\040disk rw shared:19 - xfs /dev/sdc1 rw\n"
    // a mount hidden under a later one on the same path
    "41 22 8:49 / /backup rw shared:20 - ext4 /dev/sdd1 rw\n"
    "42 41 0:51 / /backup rw shared:21 - tmpfs tmpfs rw\n";

// A sysfs with the disks' folders as the kernel lays them out: a partition's
// folder inside its disk's, which carries the removable mark.
void MakeSysfs(const TempFolder& dir)
{
    const struct {
        const char* device;
        const char* disk;
        const char* partition;
        const char* removable;
    } disks[] = {
        {"254:1", "vda", "vda1", "0"},
        {"8:17", "sdb", "sdb1", "1"},
        {"8:33", "sdc", "sdc1", "0"},
        {"8:49", "sdd", "sdd1", "0"},
    };
    std::filesystem::create_directories(dir / "sys/dev/block");
    for (const auto& disk : disks) {
        dir.WriteFile(std::string("sys/devices/") + disk.disk + "/removable", std::string(disk.removable) + "\n");
        dir.WriteFile(std::string("sys/devices/") + disk.disk + "/" + disk.partition + "/partition", "1\n");
        std::filesystem::create_directory_symlink(
            std::string("../../devices/") + disk.disk + "/" + disk.partition,
            dir / (std::string("sys/dev/block/") + disk.device));
    }
}

TEST(DriveList, MountTableGivesTheLocalDisksOnceInPathOrder)
{
    TempFolder dir;
    MakeSysfs(dir);
    const std::string table = dir.WriteFile("mountinfo", kMountTable);

    const auto roots = MountTableDriveList(table, dir / "sys")->FixedDrives();
    ASSERT_TRUE(roots) << roots.Failure().Reason();
    EXPECT_EQ(*roots, (std::vector<std::string>{"/", "/data", "/home", "/mnt/my disk", "/var/lib/containers/merged"}));
}

TEST(DriveList, ARemovableWholeDiskIsPassedOver)
{
    TempFolder dir;
    dir.WriteFile("sys/devices/sde/removable", "1\n");
    std::filesystem::create_directories(dir / "sys/dev/block");
    std::filesystem::create_directory_symlink("../../devices/sde", dir / "sys/dev/block/8:64");
    const std::string table = dir.WriteFile("mountinfo", "50 1 8:64 / /media/card rw - exfat /dev/sde rw\n"
                                                         "51 1 8:80 / /mnt/unknown rw - ext4 /dev/sdf rw\n");
    const auto roots = MountTableDriveList(table, dir / "sys")->FixedDrives();
    ASSERT_TRUE(roots);
    EXPECT_EQ(*roots, std::vector<std::string>{"/mnt/unknown"}) << "a disk sysfs does not know is taken as fixed";
}

TEST(DriveList, ARemovableDiskIsKnownByItsSourceWhateverItsDeviceNumbers)
{
    // btrfs gives its mounts device numbers of its own (0:N); the block
    // device it was mounted from is the removable disk.
    TempFolder dir;
    dir.WriteFile("sys/devices/sdg/removable", "1\n");
    std::filesystem::create_directories(dir / "sys/dev/block");
    std::filesystem::create_directory_symlink("../../devices/sdg", dir / "sys/dev/block/8:96");
    const std::string stick = dir / "sdg";
    if (mknod(stick.c_str(), S_IFBLK | 0600, makedev(8, 96)) != 0)
        GTEST_SKIP() << "this process may not make a device node";
    const std::string table = dir.WriteFile("mountinfo", "60 1 0:45 / /media/stick rw - btrfs " + stick +
                                                             " rw\n"
                                                             "61 1 0:46 / /data rw - btrfs /dev/no-such-disk rw\n");
    const auto roots = MountTableDriveList(table, dir / "sys")->FixedDrives();
    ASSERT_TRUE(roots);
    EXPECT_EQ(*roots, std::vector<std::string>{"/data"});
}

TEST(DriveList, UnreadableMountTableFailsWithItsReason)
{
    TempFolder dir;
    const auto roots = MountTableDriveList(dir / "missing")->FixedDrives();
    ASSERT_FALSE(roots);
    EXPECT_NE(roots.Failure().Reason().find("No such file or directory"), std::string::npos) << roots.Failure().Reason();
}

TEST(DriveList, FixedRootsAreGivenAsTheyAre)
{
    const auto roots = FixedRootList({"/b", "/a"})->FixedDrives();
    ASSERT_TRUE(roots);
    EXPECT_EQ(*roots, (std::vector<std::string>{"/b", "/a"}));
}

// The settings' folders replace the disks; extra folders come after either,
// and a folder that is not there now (an unplugged disk) is passed over.
TEST(DriveList, AScopesFoldersReplaceTheDisksAndItsExtraFoldersFollow)
{
    TempFolder dir;
    const std::string base = std::filesystem::canonical(dir.Path()).string();
    for (const char* folder : {"home", "usb", "share"})
        std::filesystem::create_directory(dir.Path() / folder);
    dir.WriteFile("file");
    const struct {
        IndexScope scope;
        std::vector<std::string> roots;
        bool mustBeReadable;
    } cases[] = {
        {{}, {"/disk"}, true},
        {{{}, {base + "/usb", base + "/gone", base + "/file"}, {}, {}}, {"/disk", base + "/usb"}, true},
        {{{base + "/home/", base + "/gone"}, {base + "/share"}, {}, {}}, {base + "/home", base + "/share"}, false},
    };
    for (const auto& c : cases) {
        const auto drives = ScopeDriveList(c.scope, FixedRootList({"/disk"}));
        const auto roots = drives->FixedDrives();
        ASSERT_TRUE(roots) << roots.Failure().Reason();
        EXPECT_EQ(*roots, c.roots);
        EXPECT_EQ(drives->RootsMustBeReadable(), c.mustBeReadable);
    }

    // The disks are not asked for when folders are chosen.
    EXPECT_FALSE(ScopeDriveList({{}, {base + "/usb"}, {}, {}}, MountTableDriveList(base + "/none"))->FixedDrives());
    EXPECT_TRUE(ScopeDriveList({{base + "/home"}, {}, {}, {}}, MountTableDriveList(base + "/none"))->FixedDrives());
}

} // namespace
