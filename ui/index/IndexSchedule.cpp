/*
 * Judges whether an index file is old enough to rebuild: both IsStale overloads end in IsStaleAge,
 * which gets the file's modification time and the given clock's time.
 */
#include "ui/index/IndexSchedule.h"

#include "platform/FileIdentity.h"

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

bool IndexSchedule::IsStale(const std::string& indexPath) const
{
    return IsStale(FileIdentity::OfPath(indexPath));
}

bool IndexSchedule::IsStale(const FileIdentity& index) const
{
    return !index.Exists() || IsStaleAge(index.ModifiedSeconds(), m_clock(), m_staleMinutes);
}

bool IndexSchedule::IsStaleAge(std::int64_t modifiedSeconds, std::int64_t nowSeconds, std::int64_t staleMinutes)
{
    // Whole minutes, truncated: a future time gives a negative age.
    const std::int64_t ageMinutes = (nowSeconds - modifiedSeconds) / 60;
    // With a limit of 4320, an age of 259,199 seconds gives 4319 and is not stale; 259,200 gives
    // 4320 and is.
    return ageMinutes >= staleMinutes;
}
