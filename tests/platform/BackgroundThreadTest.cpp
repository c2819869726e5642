/*
 * Checks that a background thread runs its job elsewhere than on the caller, under the name and
 * nice value asked for, takes one job at a time, and is stopped and joined when it is destroyed.
 * The jobs write what they see into locals captured by reference, so a test joins the thread, or
 * lets it be destroyed, before it trusts those locals. The last test covers the case where no
 * thread can be made, and hands back a number that tells which check failed first.
 */
#include "platform/BackgroundThread.h"
#include "support/ThreadLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Priority = BackgroundThread::Priority;

// What a thread is: its id, name and nice value.
struct ThreadFacts {
    pid_t id = 0;
    std::string name;
    int nice = 0;
};

ThreadFacts ThisThread()
{
    ThreadFacts facts;
    facts.id = gettid();
    // Linux keeps at most 16 bytes of a thread's name, the closing zero included, so the 12
    // characters of "lumidex-test" come back whole.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    facts.name = name;
    errno = 0;
    // On Linux a thread id given here yields that one thread's nice value, so a job can be lowered
    // without its caller showing it.
    facts.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(facts.id));
    return facts;
}

TEST(BackgroundThreadTest, RunsTheJobOnAThreadOfItsOwnNamedAndAtItsPriority)
{
    const ThreadFacts caller = ThisThread();
    // Lowered expects the larger of the caller's value and 10: a caller at 0 gives 10, one at 15
    // stays at 15.
    const struct {
        Priority priority;
        int nice;
    } cases[] = {
        {Priority::Inherited, caller.nice},
        {Priority::Lowered, std::max(caller.nice, 10)},
        {Priority::Idle, 19},
    };
    for (const auto& c : cases) {
        ThreadFacts job;
        BackgroundThread thread("lumidex-test", c.priority);
        const Status started = thread.Start([&] { job = ThisThread(); });
        ASSERT_TRUE(started) << started.Reason();
        // The job writes through a reference; only after the join may this thread read what it
        // wrote.
        thread.Join();
        EXPECT_NE(job.id, caller.id);
        EXPECT_EQ(job.name, "lumidex-test");
        EXPECT_EQ(job.nice, c.nice) << static_cast<int>(c.priority);
    }
    const ThreadFacts after = ThisThread();
    EXPECT_EQ(after.name, caller.name);
    EXPECT_EQ(after.nice, caller.nice);
}

TEST(BackgroundThreadTest, HoldsOneThreadAtATimeAndAsksItToStopWhenItGoes)
{
    std::atomic<bool> stop{false};
    std::atomic<int> ended{0};
    {
        BackgroundThread thread("lumidex-loop", Priority::Inherited, [&] {
            stop = true;
            stop.notify_all();
        });
        const auto loop = [&] {
            // Returns at once if the stop came first, so a stop that beats the job to this line is
            // not lost.
            stop.wait(false);
            ++ended;
        };
        ASSERT_TRUE(thread.Start(loop));
        // Nothing has set `stop` yet, so the first job cannot have ended and this start surely
        // meets a held thread.
        const Status again = thread.Start(loop);
        EXPECT_FALSE(again);
        EXPECT_NE(again.Reason().find("lumidex-loop"), std::string::npos) << again.Reason();
        EXPECT_TRUE(thread.Running());
    }
    EXPECT_EQ(ended.load(), 1) << "the destructor returned before its job ended";

    // Joined, it may run a job again.
    BackgroundThread thread("lumidex-twice");
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(thread.Start([&] { ++ended; }));
        thread.Join();
        EXPECT_FALSE(thread.Running());
    }
    // One from the loop above and one from each of the two rounds.
    EXPECT_EQ(ended.load(), 3);
}

TEST(BackgroundThreadTest, WithNoThreadToBeHadSaysWhyOrRunsAOneShotJobHere)
{
    pid_t ranOn = 0;
    BackgroundThread flush("lumidex-flush", Priority::Idle);
    ASSERT_TRUE(flush.StartOrRunHere([&] { ranOn = gettid(); }));
    flush.Join();
    EXPECT_NE(ranOn, gettid());

    const int status = RunWithoutThreads([] {
        const ThreadFacts caller = ThisThread();
        bool ran = false;
        BackgroundThread loop("lumidex-loop");
        const Status started = loop.Start([&] { ran = true; });
        if (started || ran || loop.Running())
            return 1;
        if (started.Reason().find("lumidex-loop") == std::string::npos ||
            started.Reason().find(std::strerror(EAGAIN)) == std::string::npos)
            return 2;
        ThreadFacts job;
        BackgroundThread flush("lumidex-flush", Priority::Idle);
        // False means no thread was had; the job has then already run, so `job` is read without a
        // join.
        if (flush.StartOrRunHere([&] { job = ThisThread(); }))
            return 3;
        if (job.id != caller.id)
            return 4;
        // Neither named nor lowered: the caller's thread stays as it was.
        const ThreadFacts after = ThisThread();
        if (job.name != caller.name || job.nice != caller.nice || after.nice != caller.nice)
            return 5;
        return 0;
    });
    if (status == kCannotForbidThreads)
        GTEST_SKIP() << "this process cannot be held to no new thread (no privileges to drop)";
    EXPECT_EQ(status, 0) << "1: a job run or a thread held, 2: no reason given, 3: a thread had, "
                            "4: the one-shot job not run here, 5: the calling thread changed, 76: an exception thrown";
}

} // namespace
