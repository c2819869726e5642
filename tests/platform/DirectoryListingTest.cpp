/*
 * Checks which paths OpenFolderPath opens, using real folders, links and files in a temporary
 * tree. One test compares the inode behind the returned descriptor with that of the path; the
 * other builds a path longer than PATH_MAX.
 */
#include "platform/DirectoryListing.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

namespace {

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

    EXPECT_FALSE(OpenFolderPath(tree / "link/inner").IsOpen()) << "a link on the way";
    EXPECT_FALSE(OpenFolderPath(tree / "link").IsOpen()) << "a link at the end";
    EXPECT_FALSE(OpenFolderPath(tree / "file.txt").IsOpen());
    // Cleared so that ENOENT can only come from the next call, not from the refusals above.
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
    // Each level adds 201 bytes, a slash and the name, until the path is more than 200 bytes past
    // PATH_MAX. Folders are made relative to their parent's descriptor, since mkdir on the whole
    // path would fail with ENAMETOOLONG once it grew too long.
    while (path.size() <= PATH_MAX + 200) {
        ASSERT_EQ(mkdirat(level.Get(), name.c_str(), 0700), 0);
        level = UniqueFd(openat(level.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        path += "/" + name;
    }
    const UniqueFd deepest = OpenFolderPath(path);
    EXPECT_TRUE(deepest.IsOpen()) << std::strerror(errno);
}

} // namespace
