/*
 * Checks how work is split over threads: which thread calls which part, how an exception comes
 * back and how items are cut into stretches. A StretchPlan fixes the number of stretches, the
 * caller sizes its results from Count(), and SpreadOverThreads passes each call its own index to
 * write to, so the results need no lock. Results are read right after the call returns, which
 * holds only if each part has ended by then. Lambdas run under a limit return a status, 0 when
 * their checks held.
 */
#include "platform/ForkJoin.h"
#include "platform/UsableCores.h"
#include "support/ThreadLimit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <sched.h>
#include <stdexcept>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// How often each part was called, and on which thread.
struct Calls {
    // Both vectors get their full size here, since an atomic can be neither copied nor moved and
    // the vector could not grow later. Counts start at 0, as do the thread ids, and 0 is no
    // thread's id.
    explicit Calls(std::size_t parts) : counts(parts), threads(parts) {}

    // Runs on several threads at once. The count is atomic so that a part called twice at the same
    // moment still shows as 2, while the thread id is a plain write to the part's own element.
    void operator()(std::size_t part)
    {
        ++counts[part];
        threads[part] = gettid();
    }
    bool EachOnce() const
    {
        // A part left out (0) fails just as one called twice (2) does. With no parts the answer is
        // true.
        for (const auto& count : counts)
            if (count.load() != 1)
                return false;
        return true;
    }

    std::vector<std::atomic<int>> counts;
    std::vector<pid_t> threads;
};

TEST(ForkJoinTest, CallsEveryPartOnceTheFirstOnTheCallingThread)
{
    // Past 32 parts the helpers need room beyond the stack.
    for (const std::size_t parts : {0, 1, 2, 5, 40}) {
        Calls calls(parts);
        ForkJoin(parts, [&](std::size_t part) { calls(part); });
        EXPECT_TRUE(calls.EachOnce()) << parts << " parts";
        // With no parts there is no threads[0] to read.
        if (parts == 0)
            continue;
        EXPECT_EQ(calls.threads[0], gettid()) << parts << " parts";
        for (std::size_t part = 1; part < parts; ++part)
            EXPECT_NE(calls.threads[part], gettid()) << "part " << part << " of " << parts;
    }
}

TEST(ForkJoinTest, ThrowsTheFirstExceptionOnceEveryOtherPartHasEnded)
{
    for (const std::size_t thrower : {0, 3}) { // the calling thread's part, a helper's
        std::atomic<int> ended{0};
        const auto run = [&] {
            ForkJoin(6, [&](std::size_t part) {
                if (part == thrower)
                    throw std::runtime_error("part " + std::to_string(part));
                // Reached by the parts that do not throw, so 6 parts with one thrower leave 5.
                ++ended;
            });
        };
        try {
            run();
            ADD_FAILURE() << "nothing thrown by part " << thrower;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), "part " + std::to_string(thrower));
        }
        // Had the exception come out while helpers still ran, this could read less than 5, and
        // their references to these locals would dangle.
        EXPECT_EQ(ended.load(), 5) << "thrown by part " << thrower;
    }
}

TEST(StretchPlanTest, CutsTheItemsInOrderIntoStretchesForTheThreads)
{
    // Seven items over 4 threads with no least must come out as 2, 2, 2 and 1; 25 items with a
    // least of 10 fill two stretches, as three would need 30.
    const struct {
        std::size_t items;
        unsigned threads;
        std::size_t least;
        std::size_t count;
    } cases[] = {
        {0, 8, 10, 1},   // nothing: one empty stretch
        {9, 8, 10, 1},   // fewer than the least a thread takes
        {25, 8, 10, 2},  // as many threads as the items keep busy
        {100, 8, 10, 8}, // one for each thread
        {100, 3, 10, 3},
        {100, 0, 10, 1}, // no thread asked for: the calling thread's
        {7, 4, 0, 4},    // no least
    };
    for (const auto& c : cases) {
        const StretchPlan plan(c.items, c.threads, c.least);
        EXPECT_EQ(plan.Count(), c.count) << c.items << " items, " << c.threads << " threads";
        std::vector<std::pair<std::size_t, std::size_t>> stretches(plan.Count());
        SpreadOverThreads(plan, [&](std::size_t part, std::size_t begin, std::size_t end) {
            stretches[part] = {begin, end};
        });
        // Where the next stretch has to begin. A gap, an overlap or a lost tail breaks the chain
        // from 0 to the number of items.
        std::size_t next = 0;
        for (std::size_t part = 0; part < stretches.size(); ++part) {
            const auto [begin, end] = stretches[part];
            EXPECT_EQ(begin, next) << "part " << part << " of " << c.items << " items";
            EXPECT_LE(end - begin, plan.Length());
            if (part + 1 < stretches.size()) {
                EXPECT_EQ(end - begin, plan.Length()) << "only the last stretch is shorter";
            }
            next = end;
        }
        EXPECT_EQ(next, c.items);
    }
}

// Sums 1..n in stretches over up to `threads` threads.
long SumOverThreads(std::size_t n, unsigned threads)
{
    const StretchPlan plan(n, threads, 100);
    std::vector<long> sums(plan.Count());
    SpreadOverThreads(plan, [&](std::size_t part, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
            sums[part] += static_cast<long>(i + 1);
    });
    // The 0L makes the sum run in long; a plain 0 would add in int.
    return std::accumulate(sums.begin(), sums.end(), 0L);
}

TEST(ForkJoinTest, WithNoThreadToBeHadTheCallingThreadMakesEveryCall)
{
    constexpr long kSum = 10000L * 10001 / 2;
    // Checked with threads first, so that a wrong sum below points to their absence.
    ASSERT_EQ(SumOverThreads(10000, 16), kSum);
    const int status = RunWithoutThreads([] {
        Calls calls(40);
        ForkJoin(40, [&](std::size_t part) { calls(part); });
        if (!calls.EachOnce())
            return 1;
        for (const pid_t thread : calls.threads)
            if (thread != gettid())
                return 2;
        if (SumOverThreads(10000, 16) != kSum)
            return 3;
        try {
            // Part 2 would be a helper's; here the calling thread runs it, and its exception must
            // still come out.
            ForkJoin(4, [](std::size_t part) {
                if (part == 2)
                    throw std::runtime_error("two");
            });
            return 4;
        } catch (const std::runtime_error&) {
        }
        return 0;
    });
    if (status == kCannotForbidThreads)
        GTEST_SKIP() << "this process cannot be held to no new thread (no privileges to drop)";
    EXPECT_EQ(status, 0) << "1: a part not called once, 2: a part on another thread, 3: another sum, "
                            "4: an exception lost, 76: an exception thrown";
}

TEST(UsableCoresTest, CountsTheCpusTheProcessMayRunOn)
{
    cpu_set_t mask;
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    EXPECT_EQ(UsableCores(), static_cast<unsigned>(CPU_COUNT(&mask)));
    // Held to one of them, as taskset would hold it.
    const int status = RunInChild([&] {
        // The lowest CPU in the mask is taken, as CPU 0 need not be among the allowed ones.
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &mask)) {
                CPU_SET(cpu, &one);
                break;
            }
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            return 2;
        return UsableCores() == 1 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
