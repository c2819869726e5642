/*
 * Checks that the command line gives the same results when no new thread can be started. The first
 * test runs each search twice, freely and then under the limit, and takes the free run's output as
 * the expected one. It then indexes a small tree under the limit and reads the result back with an
 * ordinary search. The second test looks at the signal mask from inside a limited run and reports
 * through its return number. Both skip where the limit cannot be imposed.
 */
#include "CliRunner.h"
#include "cli/SignalStop.h"
#include "image/SearchImage.h"
#include "index/IndexFiles.h"
#include "support/LargeIndex.h"
#include "support/TempFolder.h"
#include "support/ThreadLimit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <vector>

namespace {

std::string Joined(const std::vector<std::string>& args)
{
    std::string joined;
    // An empty argument is shown as '', so a search for every row reads "search --db big.db ''" in
    // a failure message instead of ending in an unseen blank.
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
    // The expected rows below are built from this path, so links in it are resolved first.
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
        // Stops the whole test on failure, since the limited run would have nothing valid to be
        // compared with.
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
    // Folders count and the root does not: a, a/b, a/b/deep.txt, a/notes.md and top.txt make five,
    // the same five rows the search below lists.
    EXPECT_EQ(index.out, "Lumidex completed indexing. 5 files found.\n");
    EXPECT_EQ(index.err, "") << "the run went without its search image, or said more";
    EXPECT_TRUE(SearchImage::Open(ImagePathOf(made)));
    const CliRun found = RunCli({"search", "--db", made, "--sort=name", ""});
    EXPECT_EQ(found.out, tree + "/a\n" + tree + "/a/b\n" + tree + "/a/b/deep.txt\n" + tree +
                             "/a/notes.md\n" + tree + "/top.txt\n");
}

// Blocked with no thread to take them, Ctrl-C and the like would do nothing
// at all: without its thread, the stop leaves them as they were.
TEST(WithoutThreadsTest, SignalsKeepTheirEffectWhenNoThreadCanWaitForThem)
{
    const int status = RunWithoutThreads([] {
        const auto blocked = [] {
            sigset_t mask;
            // With a null new set the call only reads the current mask, and its first argument has
            // no effect.
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            return sigismember(&mask, SIGINT) == 1 || sigismember(&mask, SIGTERM) == 1;
        };
        // A signal blocked from the start would make result 3 below say nothing about the stop.
        if (blocked())
            return 1;
        const SignalStop stop([] {});
        if (stop.Watching() || stop.Watching().Reason().find("lumidex-signal") == std::string::npos)
            return 2;
        // Asked while the stop still exists, so its destructor cannot have changed the mask first.
        return blocked() ? 3 : 0;
    });
    if (status == kCannotForbidThreads)
        GTEST_SKIP() << "this process cannot be held to no new thread (no privileges to drop)";
    EXPECT_EQ(status, 0) << "1: blocked before, 2: a thread said to wait, or no reason, 3: left blocked, "
                            "76: an exception thrown";
}

} // namespace
