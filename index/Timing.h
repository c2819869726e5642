#pragma once

#include <cstdint>
#include <functional>
#include <map>

// A named wall-clock timer: how often it was started and how many
// milliseconds passed between its starts and stops.
struct Timing {
    const char* name = nullptr; // not owned; null until reset with a label
    std::uint32_t elapsed = 0;  // milliseconds since the last reset
    std::int32_t count = 0;     // starts since the last reset
    std::uint32_t start = 0;    // tick count at the latest start
};

// Timers by id, iterated from the highest id down: the timings file lists
// the innermost timer (3) first and the whole search (1) last.
using TimingTable = std::map<int, Timing, std::greater<int>>;

// The timers of a search and their labels, whichever way it is answered:
// the whole search; each row made a result (ProcessRow); and each step of
// the scan that finds the rows, one for each row it delivers and one that
// tells it is done (sqlite3_step, as the engine's steps were counted before
// searches had an image to scan).
enum SearchTimer { kQueryTotalTimer = 1, kProcessRowTimer = 2, kStepTimer = 3 };
constexpr const char* kQueryTotalLabel = "Query total";
constexpr const char* kProcessRowLabel = "ProcessRow";
constexpr const char* kStepLabel = "sqlite3_step";

// Milliseconds from a monotonic clock, wrapping at 2^32 like a tick count.
std::uint32_t GetTickCount();

inline void ResetTimer(TimingTable& table, int id, const char* label)
{
    Timing& timing = table[id];
    timing.name = label;
    timing.elapsed = 0;
    timing.count = 0;
}

inline void StartTimer(TimingTable& table, int id, std::uint32_t now = GetTickCount())
{
    Timing& timing = table[id];
    timing.start = now;
    ++timing.count;
}

// Unsigned arithmetic: a wrap of the tick count between start and stop still
// adds the right difference.
inline void StopTimer(TimingTable& table, int id, std::uint32_t now = GetTickCount())
{
    Timing& timing = table[id];
    timing.elapsed += now - timing.start;
}

// Writes one "timer: NAME (ID), elapsed: MS, count: N" line per entry, CR LF
// ended, replacing the file. Returns false when the file cannot be written;
// callers carry on without it.
bool WriteTimings(const TimingTable& table, const char* path);
