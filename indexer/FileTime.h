#pragma once

#include <cstdint>
#include <limits>
#include <sys/stat.h>

// A last-write time as the index stores it: a FILETIME, the count of
// 100-nanosecond intervals since 1 January 1601 (UTC), as one 64-bit value.
// Times outside FILETIME's range saturate at its ends: 0 before 1601, and
// the largest value the table's signed column holds after the year 30828.
inline std::uint64_t FileTimeOf(const statx_timestamp& time)
{
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
    constexpr std::int64_t kTicksPerSecond = 10'000'000;
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    const std::int64_t ticks = time.tv_nsec / 100;
    if (time.tv_sec < -kSecondsFrom1601To1970)
        return 0; // before 1601: FILETIME has no value for it
    if (time.tv_sec > (kMost - ticks) / kTicksPerSecond - kSecondsFrom1601To1970)
        return static_cast<std::uint64_t>(kMost);
    return static_cast<std::uint64_t>((time.tv_sec + kSecondsFrom1601To1970) * kTicksPerSecond + ticks);
}
