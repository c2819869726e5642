#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

class FileIdentity;

// When the index is rebuilt by itself: a check soon after start-up and then
// every half hour finds the index stale when its file is missing or at least
// as many days old as the settings say (three by default: 4,320 whole
// minutes). A file dated in the future is never stale. The clock and the
// intervals can be given, so that the rule can be checked without waiting.
class IndexSchedule {
public:
    using Clock = std::function<std::int64_t()>; // seconds since 1970
    struct Intervals {
        std::chrono::milliseconds firstCheck{10'000};
        std::chrono::milliseconds checkPeriod{1'800'000};
    };
    static constexpr std::int64_t kStaleMinutes = 4320;
    static constexpr std::int64_t kMinutesPerDay = 1440;

    IndexSchedule();
    IndexSchedule(Clock clock, Intervals intervals);

    // The system's clock.
    static std::int64_t Now();
    // The schedule's clock.
    std::int64_t CurrentTime() const { return m_clock(); }

    // The age, in days, at which an index is stale.
    void SetStaleDays(int days) { m_staleMinutes = days * kMinutesPerDay; }
    std::int64_t StaleMinutes() const { return m_staleMinutes; }

    // Stale when the file's status can't be read (no index yet) or its age
    // in whole minutes reaches StaleMinutes().
    bool IsStale(const std::string& indexPath) const;
    // The same rule for the index a reader has open: stale when it has none.
    bool IsStale(const FileIdentity& index) const;
    static bool IsStaleAge(std::int64_t modifiedSeconds, std::int64_t nowSeconds,
                           std::int64_t staleMinutes = kStaleMinutes);

    std::chrono::milliseconds FirstCheck() const { return m_intervals.firstCheck; }
    std::chrono::milliseconds CheckPeriod() const { return m_intervals.checkPeriod; }

private:
    Clock m_clock;
    Intervals m_intervals;
    std::int64_t m_staleMinutes = kStaleMinutes;
};
