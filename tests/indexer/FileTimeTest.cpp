/*
 * Checks that FileTimeOf turns a statx time into 100-nanosecond ticks since 1601 and clamps times
 * outside the range, using a table of exact results.
 */
#include "indexer/FileTime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(FileTime, CountsTicksFrom1601AndSaturatesAtItsEnds)
{
    // The ceiling is the signed maximum although results are unsigned: 910692730085 + 11644473600
    // seconds, times 10000000, plus 4775807 ticks is exactly 9223372036854775807.
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::int64_t seconds;
        // Cut to whole ticks, not rounded: 123456789 ns adds 1234567, dropping 89 ns.
        std::uint32_t nanoseconds;
        std::uint64_t fileTime;
    } cases[] = {
        {0, 0, 116444736000000000},                       // 1970
        {1700000000, 123456789, 133444736001234567},      // 2023, to the 100 ns
        {-11644473600, 0, 0},                             // 1 January 1601
        {-11644473601, 0, 0},                             // before it
        {std::numeric_limits<std::int64_t>::min(), 0, 0},
        {910692730085, 477580700, static_cast<std::uint64_t>(kMost)}, // the last tick
        {910692730086, 0, static_cast<std::uint64_t>(kMost)},         // the year 30828 and on
        {std::numeric_limits<std::int64_t>::max(), 999999999, static_cast<std::uint64_t>(kMost)},
    };
    for (const auto& c : cases) {
        statx_timestamp time{};
        time.tv_sec = c.seconds;
        time.tv_nsec = c.nanoseconds;
        EXPECT_EQ(FileTimeOf(time), c.fileTime) << c.seconds;
    }
}

} // namespace
