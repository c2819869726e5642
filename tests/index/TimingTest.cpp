/*
 * Feeds made-up tick values to a table of timers and checks the sums, the counts and the text file
 * written from them. A timer has to be named with ResetTimer first; StartTimer and StopTimer then
 * add to it in pairs. Passing the ticks in keeps the results exact.
 */
#include "index/Timing.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>


namespace {

TEST(Timing, CountsStartsAndAddsElapsedTicksAcrossAWrap)
{
    TimingTable table;
    ResetTimer(table, 1, "outer");
    StartTimer(table, 1, 0xFFFFFFF0u);
    // Unsigned subtraction carries across the wrap: 0x10 - 0xFFFFFFF0 is 0x20 modulo 2^32.
    StopTimer(table, 1, 0x00000010u);
    StartTimer(table, 1, 500);
    StopTimer(table, 1, 500); // within one tick: adds 0, counts 1
    EXPECT_EQ(table[1].elapsed, 0x20u);
    EXPECT_EQ(table[1].count, 2);

    ResetTimer(table, 1, "again");
    EXPECT_EQ(table[1].elapsed, 0u);
    EXPECT_EQ(table[1].count, 0);
    EXPECT_STREQ(table[1].name, "again");
}

TEST(Timing, FileListsTimersFromTheHighestIdDown)
{
    TempFolder dir;
    TimingTable table;
    ResetTimer(table, 1, "Query total");
    ResetTimer(table, 2, "ProcessRow");
    ResetTimer(table, 3, "sqlite3_step");
    StartTimer(table, 3, 0);
    StopTimer(table, 3, 0xFFFFFFFFu); // above INT_MAX prints negative, as it always has
    StartTimer(table, 1, 10);
    // 52 - 10 gives the 42 expected in the last line of the file.
    StopTimer(table, 1, 52);

    ASSERT_TRUE(WriteTimings(table, (dir / "timings.txt").c_str()));
    EXPECT_EQ(FileBytes(dir / "timings.txt"),
              "timer: sqlite3_step (3), elapsed: -1, count: 1\r\n"
              "timer: ProcessRow (2), elapsed: 0, count: 0\r\n"
              "timer: Query total (1), elapsed: 42, count: 1\r\n");

    // Written over the file from above, so old lines that survived would show.
    ASSERT_TRUE(WriteTimings(TimingTable{}, (dir / "timings.txt").c_str()));
    EXPECT_EQ(FileBytes(dir / "timings.txt"), "") << "an empty table empties the file";
    EXPECT_FALSE(WriteTimings(table, (dir / "missing/timings.txt").c_str()));
}

TEST(Timing, FileIsPrivateAndNeverWrittenThroughALink)
{
    TempFolder dir;
    const std::string path = dir / "timings.txt";
    ASSERT_TRUE(WriteTimings(TimingTable{}, path.c_str()));
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const std::string victim = dir.WriteFile("victim", "kept");
    std::filesystem::remove(path);
    std::filesystem::create_symlink(victim, path);
    // Writing must fail outright: following the link would empty the file it leads to.
    EXPECT_FALSE(WriteTimings(TimingTable{}, path.c_str()));
    EXPECT_EQ(FileBytes(victim), "kept");
}

} // namespace
