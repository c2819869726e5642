#include "CliRunner.h"
#include "image/SearchImage.h"
#include "index/IndexFiles.h"
#include "support/LargeIndex.h"
#include "support/TempFolder.h"
#include "support/ThreadLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string Joined(const std::vector<std::string>& args)
{
    std::string joined;
    for (const std::string& arg : args)
        joined += (joined.empty() ? "" : " ") + (arg.empty() ? std::string("''") : arg);
    return joined;
}

// Under a limit of no new thread, lumidex-cli searches, ranks, sorts and
// indexes as it does with every thread it wants: the work its threads would
// share is done by the one it has.
TEST(WithoutThreadsTest, SearchesRanksSortsAndIndexesWithNoThreadToBeHad)
{
    TempFolder dir;
    const std::string db = dir / "big.db";
    MakeLargeIndex(db, 150000);
    dir.WriteFile("tree/a/b/deep.txt", "12345");
    dir.WriteFile("tree/a/notes.md");
    dir.WriteFile("tree/top.txt");
    const std::string tree = std::filesystem::canonical(dir / "tree").string();
    const std::string made = dir / "tree.db";
    const ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
    GiveToNobody(dir.Path());

    const std::vector<std::vector<std::string>> searches = {
        {"search", "--db", db, ""}, // every row
        {"search", "--db", db, "file-1"},
        {"search", "--db", db, "--rank", ".txt"},
        {"search", "--db", db, "--rank", "--limit=20", "file-12"},
        {"search", "--db", db, "--sort=name", "file-1"},
        {"search", "--db", db, "--sort=size", "--reverse", "file-1"},
        {"search", "--db", db, "--sort=folder", "notes"},
        {"search", "--db", db, "--sort=modified", "-l", "notes"},
    };
    for (const auto& args : searches) {
        const CliRun threads = RunCli(args);
        ASSERT_EQ(threads.status, 0) << Joined(args) << ": " << threads.err;
        const CliRun none = RunCli(args, WithoutThreads());
        if (none.status == kCannotForbidThreads)
            GTEST_SKIP() << "lumidex-cli cannot be run held to no new thread (no privileges to drop, or the "
                            "temporary folder is out of an unprivileged user's reach)";
        EXPECT_EQ(none.status, 0) << Joined(args) << ": " << none.err;
        // Compared whole, not shown: a hundred thousand lines and more.
        EXPECT_TRUE(none.out == threads.out) << Joined(args) << ": other rows than with threads";
        EXPECT_EQ(none.err, "") << Joined(args);
    }

    const CliRun index = RunCli({"index", "--root", tree, "--db", made}, WithoutThreads());
    EXPECT_EQ(index.status, 0) << index.err;
    EXPECT_EQ(index.out, "Lumidex completed indexing. 5 files found.\n");
    EXPECT_EQ(index.err, "") << "the run went without its search image, or said more";
    EXPECT_TRUE(SearchImage::Open(ImagePathOf(made)));
    const CliRun found = RunCli({"search", "--db", made, "--sort=name", ""});
    EXPECT_EQ(found.out, tree + "/a\n" + tree + "/a/b\n" + tree + "/a/b/deep.txt\n" + tree +
                             "/a/notes.md\n" + tree + "/top.txt\n");
}

} // namespace
