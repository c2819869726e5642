/*
 * Tells whether an index file is due for a rebuild, by comparing its modification time with a
 * clock that the caller can replace.
 */
#include "ui/IndexSchedule.h"

#include <sys/stat.h>

#include <utility>

IndexSchedule::IndexSchedule() : IndexSchedule(&Now, Intervals{}) {}

IndexSchedule::IndexSchedule(Clock clock, Intervals intervals)
    : m_clock(std::move(clock)), m_intervals(intervals)
{
}

std::int64_t IndexSchedule::Now()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// An empty path or a failed stat counts as stale, without asking the clock.
bool IndexSchedule::IsStale(const std::string& indexPath) const
{
    struct stat status{};
    if (indexPath.empty() || stat(indexPath.c_str(), &status) != 0)
        return true;
    return IsStaleAge(status.st_mtim.tv_sec, m_clock());
}

bool IndexSchedule::IsStaleAge(std::int64_t modifiedSeconds, std::int64_t nowSeconds)
{
    // Whole minutes, truncated: a future time gives a negative age.
    const std::int64_t ageMinutes = (nowSeconds - modifiedSeconds) / 60;
    // The limit itself is already stale; 119 seconds count as 1 minute.
    return ageMinutes >= kStaleMinutes;
}
