#include "platform/FileIdentity.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <utime.h>

// What a reader of the index relies on: a file renamed over the path is
// another file; the same file, written in place or reached by another name,
// is not.
TEST(FileIdentityTest, TellsAReplacedFileFromTheSameOne)
{
    TempFolder dir;
    const std::string index = dir.WriteFile("Lumidex.db", "old");
    const FileIdentity opened = FileIdentity::OfPath(index);
    ASSERT_TRUE(opened.Exists());
    EXPECT_TRUE(opened.IsSameFile(FileIdentity::OfPath(index)));

    const utimbuf times{1'700'000'000, 1'700'000'000};
    ASSERT_EQ(utime(index.c_str(), &times), 0);
    dir.WriteFile("Lumidex.db", "rewritten in place");
    const FileIdentity rewritten = FileIdentity::OfPath(index);
    EXPECT_TRUE(opened.IsSameFile(rewritten));
    EXPECT_NE(rewritten.ModifiedSeconds(), 1'700'000'000);

    ASSERT_EQ(link(index.c_str(), (dir / "other name").c_str()), 0);
    EXPECT_TRUE(opened.IsSameFile(FileIdentity::OfPath(dir / "other name")));

    // The old file is still there under its new name while the path names
    // the new one, so the inode cannot have been reused.
    const std::string fresh = dir.WriteFile("Lum1.tmp", "new");
    ASSERT_EQ(std::rename(fresh.c_str(), index.c_str()), 0);
    EXPECT_FALSE(opened.IsSameFile(FileIdentity::OfPath(index)));
}

TEST(FileIdentityTest, NoFileIsNeverTheSameFile)
{
    TempFolder dir;
    const FileIdentity missing = FileIdentity::OfPath(dir / "Lumidex.db");
    EXPECT_FALSE(missing.Exists());
    EXPECT_EQ(missing.ModifiedSeconds(), 0);
    EXPECT_FALSE(missing.IsSameFile(FileIdentity()));
    EXPECT_FALSE(FileIdentity::OfPath("").Exists());

    const FileIdentity file = FileIdentity::OfPath(dir.WriteFile("Lumidex.db"));
    EXPECT_FALSE(file.IsSameFile(missing));
    EXPECT_FALSE(missing.IsSameFile(file));
}
