#pragma once

#include <chrono>
#include <string>
#include <string_view>

// The one line of an indexing run on a terminal, rewritten in place: the
// run's "(N files) name" text and how many entries a second it finds. The
// run reports every folder; the line is redrawn a few times a second at
// most, so drawing never slows the walk.
class ProgressLine {
public:
    explicit ProgressLine(int fd);

    void Update(std::string_view text);
    // Wipes the line, so that the next message starts on a clean line.
    void Clear();

private:
    using Clock = std::chrono::steady_clock;

    int Columns() const;
    void Write(const std::string& bytes) const;

    int m_fd;
    Clock::time_point m_start;
    Clock::time_point m_lastDrawn;
    bool m_drawn = false;
};

// The line as drawn: "\r", `text` (controls escaped, cut to fit), the rate,
// and an erase to the end of the line. It never fills the last column, where
// a terminal would wrap.
std::string FormatProgress(std::string_view text, double entriesPerSecond, int columns);

// The count N of a "(N files) name" text; 0 when it has none.
long long ProgressCount(std::string_view text);
