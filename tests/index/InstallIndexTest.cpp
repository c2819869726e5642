/*
 * Puts a freshly built index file in the place of an old one inside a temporary folder, then
 * compares bytes, modes and leftovers on disk with what an install promises. Success must consume
 * the new file together with its companions, the files named after the index plus a suffix such as
 * ".image". Failure must leave both the old and the new index as they were. The cases differ in
 * where the two files lie and what stands in the way: another folder, a missing one, one without
 * write permission, or another file system.
 */
#include "index/InstallIndex.h"
#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace {

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

TEST(InstallIndex, ReplacesTheOldIndex)
{
    TempFolder dir;
    const std::string target = dir.WriteFile("data/Lumidex.db", "old index");
    // The new file starts in a different folder from the target, so the install has to move it
    // between folders and not merely rename it beside the old one.
    const std::string fresh = dir.WriteFile("tmp/Lum1234.tmp", "new index");

    const Status installed = InstallIndex(fresh, target);
    ASSERT_TRUE(installed) << installed.Reason();
    EXPECT_EQ(FileBytes(target), "new index");
    EXPECT_FALSE(Exists(fresh));
    EXPECT_EQ(std::filesystem::directory_iterator(dir / "data")->path().string(), target) << "nothing else left";
}

TEST(InstallIndex, TakesTheSearchImageAlongUnlessToldOtherwise)
{
    TempFolder dir;
    const std::string target = dir.WriteFile("data/Lumidex.db", "old index");
    dir.WriteFile("data/Lumidex.db.image", "old image");
    const std::string fresh = dir.WriteFile("data/Lum1234.tmp", "new index");
    dir.WriteFile("data/Lum1234.tmp.image", "new image");

    // Called without a list of companions, the install still carries the ".image" file along: the
    // default covers that suffix.
    const Status installed = InstallIndex(fresh, target);
    ASSERT_TRUE(installed) << installed.Reason();
    EXPECT_EQ(FileBytes(target), "new index");
    EXPECT_EQ(FileBytes(target + ".image"), "new image");
    EXPECT_FALSE(Exists(fresh + ".image"));

    // A new index without an image takes the old one away with the old index.
    const std::string bare = dir.WriteFile("data/Lum5678.tmp", "newer index");
    const Status again = InstallIndex(bare, target);
    ASSERT_TRUE(again) << again.Reason();
    EXPECT_EQ(FileBytes(target), "newer index");
    EXPECT_FALSE(Exists(target + ".image"));
}

TEST(InstallIndex, MakesAMissingDataFolderPrivate)
{
    TempFolder dir;
    // Neither "share" nor "share/Lumidex" exists yet, so the install has to create the whole chain
    // before it can place the file.
    const std::string target = dir / "share/Lumidex/Lumidex.db";
    const std::string fresh = dir.WriteFile("Lum1.tmp", "new index");

    const Status installed = InstallIndex(fresh, target);
    ASSERT_TRUE(installed) << installed.Reason();
    EXPECT_EQ(FileBytes(target), "new index");
    struct stat st{};
    ASSERT_EQ(stat((dir / "share/Lumidex").c_str(), &st), 0);
    // The mask 07777 takes in the set-id and sticky bits too, so the mode must be exactly 0700. A
    // plain mkdir under a umask of 022 would give 0755 and fail here.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(InstallIndex, FailureKeepsTheOldIndexAndTheNewFile)
{
    TempFolder dir;
    const std::string fresh = dir.WriteFile("Lum2.tmp", "new index");

    // A folder in the index's place: no rename can replace it.
    const std::string blocked = dir / "blocked/Lumidex.db";
    // Writing "keep" makes Lumidex.db itself a folder, and one that is not empty.
    dir.WriteFile("blocked/Lumidex.db/keep", "old");
    const Status refused = InstallIndex(fresh, blocked);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(refused.Reason().empty());
    EXPECT_EQ(FileBytes(blocked + "/keep"), "old");
    EXPECT_EQ(FileBytes(fresh), "new index");

    // A data folder the user may not write to, as the user.
    chmod(dir.Path().c_str(), 0777);
    // The new file is open to everyone, and so is the folder around it, which leaves the locked
    // folder as the one obstacle the install can meet.
    chmod(fresh.c_str(), 0666);
    const std::string target = dir.WriteFile("locked/Lumidex.db", "old index");
    // With 0755 other users may enter the folder and read the old index, but a rename into it
    // needs write permission on the folder, whatever the file's own mode is.
    chmod((dir / "locked").c_str(), 0755);
    // Giving up root cannot be taken back, so it happens in a child process. The child's result
    // tells the cases apart: 2 when the user could not be changed, 1 for a wrong outcome, 0 for
    // the expected refusal.
    const int status = RunInChild([&] {
        if (!DropToNobody())
            return 2;
        const Status installed = InstallIndex(fresh, target);
        return !installed && installed.Reason() == std::strerror(EACCES) && installed.Code() == ErrorCode::Denied ? 0
                                                                                                               : 1;
    });
    EXPECT_EQ(status, 0) << "fails with the system's text";
    EXPECT_EQ(FileBytes(target), "old index");
    EXPECT_EQ(FileBytes(fresh), "new index");
}

TEST(InstallIndex, CompanionsTravelWithTheIndex)
{
    TempFolder dir;
    const std::string target = dir.WriteFile("data/Lumidex.db", "old index");
    dir.WriteFile("data/Lumidex.db.image", "old image");
    dir.WriteFile("data/Lumidex.db.extra", "old extra");
    const std::string fresh = dir.WriteFile("data/Lum0000abcd.tmp", "new index");
    dir.WriteFile("data/Lum0000abcd.tmp.image", "new image");

    // The new index brings an ".image" but no ".extra". A listed suffix without a new file means
    // that the old file of that name goes, since it would describe an index that is no longer
    // there.
    const Status installed = InstallIndex(fresh, target, {".image", ".extra"});
    ASSERT_TRUE(installed) << installed.Reason();
    EXPECT_EQ(FileBytes(target), "new index");
    EXPECT_EQ(FileBytes(target + ".image"), "new image");
    EXPECT_FALSE(Exists(target + ".extra")) << "it belonged to the index replaced";
    EXPECT_FALSE(Exists(fresh + ".image"));

    // A companion that cannot go in place keeps the index from going too.
    const std::string second = dir.WriteFile("data/Lum0000abce.tmp", "newer index");
    dir.WriteFile("data/Lum0000abce.tmp.image", "newer image");
    // The image installed above has to go first: the next line needs its name for a folder, which
    // then blocks the companion's place.
    std::filesystem::remove(target + ".image");
    dir.WriteFile("data/Lumidex.db.image/blocker", "a folder in the way");
    EXPECT_FALSE(InstallIndex(second, target, {".image"}));
    // The target still holds the bytes of the first install, so a failed companion must not leave
    // a new index beside an old image.
    EXPECT_EQ(FileBytes(target), "new index");
    EXPECT_EQ(FileBytes(second), "newer index");
}

TEST(InstallIndex, WorksAcrossFileSystems)
{
    TempFolder dir;
    struct stat here{}, shm{};
    // A rename works only within one file system, and differing device numbers prove that there
    // are two. Without that the test would pass without reaching the path it is about, so it is
    // skipped.
    if (stat(dir.Path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second file system: /dev/shm is missing or on the temporary folder's";

    // A writable array and not a string constant, because mkstemp puts the name it picked over the
    // X's.
    char fresh[] = "/dev/shm/lumidex-install-XXXXXX";
    const int fd = mkstemp(fresh);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "new index", 9), 9);
    close(fd);
    const std::string freshImage = std::string(fresh) + ".image";
    std::ofstream(freshImage) << "new image";
    const std::string target = dir.WriteFile("data/Lumidex.db", "old index");

    const Status installed = InstallIndex(fresh, target);
    // Looked up before the clean-up below removes both files, and the clean-up comes before the
    // first ASSERT on the result, which would leave the test and strand them in /dev/shm.
    const bool freshLeft = Exists(fresh) || Exists(freshImage);
    unlink(fresh);
    unlink(freshImage.c_str());
    ASSERT_TRUE(installed) << installed.Reason();
    EXPECT_EQ(FileBytes(target), "new index");
    EXPECT_EQ(FileBytes(target + ".image"), "new image");
    EXPECT_FALSE(freshLeft);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir / "data"))
        ++files;
    EXPECT_EQ(files, 2u) << "no copy left beside the index and its image";
}

} // namespace
