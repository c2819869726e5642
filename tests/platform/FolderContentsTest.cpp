/*
 * Checks that reading a folder through an open descriptor gives its entries with their own status,
 * replaces what an earlier read left, and takes in a folder too large for one listing call. The
 * DirectoryListing is passed to each read by the caller and may serve several in turn, as the
 * first test does.
 */
#include "platform/FolderContents.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>

namespace {

// A file system lists entries in whatever order it likes, so the test looks them up by name. Of
// two entries with equal names the first would be kept.
std::map<std::string, FolderContents::Entry> ByName(const FolderContents& contents)
{
    std::map<std::string, FolderContents::Entry> named;
    for (std::size_t i = 0; i < contents.Count(); ++i)
        named.emplace(std::string(contents.At(i).name), contents.At(i));
    return named;
}

TEST(FolderContentsTest, EveryEntryWithItsOwnStatusAndNothingElse)
{
    TempFolder tree;
    const std::string file = tree.WriteFile("notes.txt", "hello");
    // The 5 nanoseconds show that the time is carried whole and not cut to seconds.
    const timespec times[2] = {{1700000000, 5}, {1700000000, 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    // Set by chmod because the mode given when a file is made is subject to the umask.
    chmod(file.c_str(), 0750);
    std::filesystem::create_directory(tree / "sub");
    std::filesystem::create_directory_symlink(tree / "sub", tree / "link");
    const UniqueFd fd(open(tree.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    DirectoryListing listing;
    FolderContents contents;
    ASSERT_TRUE(contents.Read(fd.Get(), listing));
    const auto named = ByName(contents);
    ASSERT_EQ(named.size(), 3u) << "no . or ..";

    const FolderContents::Entry notes = named.at("notes.txt");
    ASSERT_EQ(notes.statError, 0);
    EXPECT_EQ(notes.status->size, 5u);
    EXPECT_EQ(notes.status->modified.tv_sec, 1700000000);
    EXPECT_EQ(notes.status->modified.tv_nsec, 5u);
    // The mask drops the file type bits, which share the field with the permissions.
    EXPECT_EQ(notes.status->mode & 07777, 0750u);
    EXPECT_TRUE(S_ISREG(notes.status->mode));

    struct stat sub {};
    stat((tree / "sub").c_str(), &sub);
    EXPECT_EQ(named.at("sub").type, DT_DIR);
    EXPECT_EQ(named.at("sub").status->inode, sub.st_ino);
    EXPECT_EQ(named.at("sub").status->device, sub.st_dev);
    // An ordinary subfolder lies on the device of the folder above it, so it must not pass for a
    // mount.
    EXPECT_FALSE(IsMountRoot(*named.at("sub").status, sub.st_dev));
    EXPECT_TRUE(S_ISLNK(named.at("link").status->mode)) << "the link's own status, not its target's";

    // Read again, the contents are replaced, not added to.
    const UniqueFd again(open(tree.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Reading entries moves an open folder's position, so the second read gets a new descriptor
    // that surely starts at the first entry.
    ASSERT_TRUE(contents.Read(again.Get(), listing));
    EXPECT_EQ(contents.Count(), 3u);
}

TEST(FolderContentsTest, AFolderLargerThanOneListingReadIsReadWhole)
{
    TempFolder tree;
    // Names of 41 to 44 characters take 64 bytes each as getdents64 records, 192,000 bytes in all.
    constexpr int kFiles = 3000; // well past one getdents64 call's buffer
    for (int i = 0; i < kFiles; ++i)
        tree.WriteFile("many/" + std::string(40, 'x') + std::to_string(i));
    const UniqueFd fd(open((tree / "many").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DirectoryListing listing;
    FolderContents contents;
    ASSERT_TRUE(contents.Read(fd.Get(), listing));
    // The exact count catches both a batch that was lost and one that was taken twice.
    ASSERT_EQ(contents.Count(), static_cast<std::size_t>(kFiles));
    for (std::size_t i = 0; i < contents.Count(); ++i)
        EXPECT_EQ(contents.At(i).statError, 0) << contents.At(i).name;
}

} // namespace
