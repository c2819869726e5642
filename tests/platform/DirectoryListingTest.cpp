/*
 * Checks that folders are opened without following a link, whether by absolute path or below an
 * open base folder, and that a path too long for one system call still opens. Each test builds a
 * real tree, opens a folder in it, and compares inode numbers to see that the descriptor stands
 * for the folder meant. The last test also needs a mount, which it makes in a child process so
 * that the test program's own view of the file system stays unchanged.
 */
#include "platform/DirectoryListing.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

// Inode numbers are unique only within one file system, which is enough here because the folders
// compared lie in one temporary tree.
ino_t InodeOf(int fd)
{
    struct stat status {};
    fstat(fd, &status);
    return status.st_ino;
}

TEST(OpenFolderPathTest, OpensTheFolderTheRowNamesAndNeverOneBehindALink)
{
    TempFolder tree;
    std::filesystem::create_directories(tree / "real/inner");
    std::filesystem::create_directory_symlink(tree / "real", tree / "link");
    tree.WriteFile("file.txt");

    const UniqueFd inner = OpenFolderPath(tree / "real/inner");
    ASSERT_TRUE(inner.IsOpen());
    struct stat expected {};
    stat((tree / "real/inner").c_str(), &expected);
    EXPECT_EQ(InodeOf(inner.Get()), expected.st_ino);
    EXPECT_TRUE(OpenFolderPath("/").IsOpen());

    // Followed, this link would lead to the very folder opened above, so only the link itself can
    // be the reason for refusal.
    EXPECT_FALSE(OpenFolderPath(tree / "link/inner").IsOpen()) << "a link on the way";
    EXPECT_FALSE(OpenFolderPath(tree / "link").IsOpen()) << "a link at the end";
    EXPECT_FALSE(OpenFolderPath(tree / "file.txt").IsOpen());
    errno = 0;
    EXPECT_FALSE(OpenFolderPath(tree / "missing").IsOpen());
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(OpenFolderPath("relative/path").IsOpen());
}

TEST(OpenFolderPathTest, OpensAFolderWhosePathIsLongerThanTheKernelTakesAtOnce)
{
    TempFolder tree;
    std::string path = tree.Path().string();
    const std::string name(200, 'd');
    UniqueFd level(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Each level adds 201 bytes, and the loop ends above PATH_MAX + 200. The folders are made one
    // below the other through descriptors, because a single mkdir with the whole path would fail
    // for its length.
    while (path.size() <= PATH_MAX + 200) {
        ASSERT_EQ(mkdirat(level.Get(), name.c_str(), 0700), 0);
        // The new folder is opened through the old descriptor before the assignment replaces it.
        level = UniqueFd(openat(level.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        path += "/" + name;
    }
    const UniqueFd deepest = OpenFolderPath(path);
    EXPECT_TRUE(deepest.IsOpen()) << std::strerror(errno);
}

TEST(OpenFolderBeneathTest, OpensOnlyTheFolderBelowItsBaseNeverThroughALink)
{
    TempFolder tree;
    std::filesystem::create_directories(tree / "real/inner");
    std::filesystem::create_directory_symlink(tree / "real", tree / "link");
    // A link below a real folder, with a relative target that stays inside the base: it must be
    // refused even though it leads nowhere outside.
    std::filesystem::create_directory_symlink("inner", tree / "real/to-inner");
    tree.WriteFile("file.txt");
    const UniqueFd base(open(tree.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    const UniqueFd inner = OpenFolderBeneath(base.Get(), "real/inner");
    ASSERT_TRUE(inner.IsOpen()) << std::strerror(errno);
    struct stat expected {};
    stat((tree / "real/inner").c_str(), &expected);
    EXPECT_EQ(InodeOf(inner.Get()), expected.st_ino);
    // An empty path names the base itself.
    const UniqueFd itself = OpenFolderBeneath(base.Get(), "");
    ASSERT_TRUE(itself.IsOpen());
    EXPECT_EQ(InodeOf(itself.Get()), InodeOf(base.Get()));

    for (const char* refused : {"link/inner", "link", "real/to-inner", "file.txt", "missing", "../"}) {
        errno = 0;
        EXPECT_FALSE(OpenFolderBeneath(base.Get(), refused).IsOpen()) << refused;
        EXPECT_NE(errno, 0) << refused;
    }
}

TEST(OpenFolderBeneathTest, OpensAFolderWhosePathIsLongerThanTheKernelTakesAtOnce)
{
    TempFolder tree;
    const UniqueFd base(open(tree.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::string relative;
    const std::string name(200, 'd');
    UniqueFd level(open(tree.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // With PATH_MAX at 4096 this stops at 41 levels, 200 + 40 * 201 = 8240 bytes, more than two
    // system calls could take between them.
    while (relative.size() <= 2 * PATH_MAX) {
        ASSERT_EQ(mkdirat(level.Get(), name.c_str(), 0700), 0);
        level = UniqueFd(openat(level.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        relative += (relative.empty() ? "" : "/") + name;
    }
    const UniqueFd deepest = OpenFolderBeneath(base.Get(), relative);
    ASSERT_TRUE(deepest.IsOpen()) << std::strerror(errno);
    // `level` still holds the deepest folder, which saves a stat by a path too long for it.
    EXPECT_EQ(InodeOf(deepest.Get()), InodeOf(level.Get()));
}

TEST(OpenFolderBeneathTest, NeverCrossesAMount)
{
    TempFolder tree;
    // `inside` exists both under the mount point and in the folder mounted over it, so a refusal
    // cannot come from a missing name.
    std::filesystem::create_directories(tree / "outer/mounted/inside");
    std::filesystem::create_directories(tree / "other/inside");
    constexpr int kNoMountNamespace = 3;
    const int status = RunInChild([&] {
        // The order matters: first a namespace of the child's own, then every mount in it made
        // private, and only then the bind mount, which would otherwise spread back to the parent's
        // namespace. Both folders are on one file system, so device numbers alone would not reveal
        // this mount.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount((tree / "other").c_str(), (tree / "outer/mounted").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return kNoMountNamespace;
        // Opened after the mount, so that the descriptor belongs to the new namespace and sees
        // what is mounted there.
        const UniqueFd base(open(tree.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const bool refusedOnTheWay = !OpenFolderBeneath(base.Get(), "outer/mounted/inside").IsOpen() && errno == EXDEV;
        const bool refusedAtTheEnd = !OpenFolderBeneath(base.Get(), "outer/mounted").IsOpen() && errno == EXDEV;
        // `outer` must still open, which shows that the mount, not the base, caused the two
        // refusals.
        return refusedOnTheWay && refusedAtTheEnd && OpenFolderBeneath(base.Get(), "outer").IsOpen() ? 0 : 1;
    });
    if (status == kNoMountNamespace)
        GTEST_SKIP() << "this process may not make a mount namespace of its own to mount in";
    EXPECT_EQ(status, 0);
}

} // namespace
