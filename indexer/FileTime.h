#pragma once

#include <cstdint>
#include <sys/stat.h>

// A last-write time as the index stores it: a FILETIME, the count of
// 100-nanosecond intervals since 1 January 1601 (UTC), as one 64-bit value.
inline std::uint64_t FileTimeOf(const statx_timestamp& time)
{
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
    constexpr std::uint64_t kTicksPerSecond = 10'000'000;
    const std::int64_t seconds = time.tv_sec + kSecondsFrom1601To1970;
    if (seconds < 0)
        return 0; // before 1601: FILETIME has no value for it
    return static_cast<std::uint64_t>(seconds) * kTicksPerSecond + time.tv_nsec / 100;
}
