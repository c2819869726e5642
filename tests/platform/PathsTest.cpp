#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A path taken apart and put together again: the folder and the own name of
// every path the index holds join back into it, with one '/' between them
// whatever the folder ends in.
TEST(PathsTest, FoldersNamesAndJoins)
{
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    };
    const Case cases[] = {
        {"/etc", "/", "etc"},
        {"/home/ann/a.txt", "/home/ann", "a.txt"},
        {"/home/ann/", "/home/ann", ""},
        {"/", "/", ""},
        {"a.txt", ".", "a.txt"}, // in the working folder
        {"docs/a.txt", "docs", "a.txt"},
        {"/odd\nname\xff/x", "/odd\nname\xff", "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FolderOf(c.path), c.folder);
        EXPECT_EQ(BaseName(c.path), c.name);
    }

    EXPECT_EQ(JoinPath("/", "etc"), "/etc");
    EXPECT_EQ(JoinPath("/home/ann", "a.txt"), "/home/ann/a.txt");
    EXPECT_EQ(JoinPath("/home/ann/", "a.txt"), "/home/ann/a.txt");
    EXPECT_EQ(JoinPath("", "a.txt"), "a.txt");
    std::string joined = "left over from before, and longer";
    JoinPath("/usr", "lib", joined);
    EXPECT_EQ(joined, "/usr/lib");
}

} // namespace
