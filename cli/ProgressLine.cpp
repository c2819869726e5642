#include "cli/ProgressLine.h"

#include "cli/TerminalText.h"

#include <charconv>
#include <cstdio>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kDefaultColumns = 80;

// Wide (two-column) East Asian and emoji ranges, enough to keep a line of
// such names from wrapping.
bool IsWide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0xa4cf) || (c >= 0xac00 && c <= 0xd7a3) ||
           (c >= 0xf900 && c <= 0xfaff) || (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) ||
           (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x1f300 && c <= 0x1faff) || (c >= 0x20000 && c <= 0x3fffd);
}

// Decodes the UTF-8 character at `text[i]`: its length in bytes and its
// width in columns. A byte that starts no valid sequence is one column, as
// the terminal draws a replacement for it.
void NextCharacter(std::string_view text, std::size_t i, std::size_t& length, int& width)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    length = 1;
    width = 1;
    std::size_t extra = 0;
    char32_t c = lead;
    if (lead >= 0xc2 && lead <= 0xdf)
        extra = 1, c = lead & 0x1f;
    else if (lead >= 0xe0 && lead <= 0xef)
        extra = 2, c = lead & 0x0f;
    else if (lead >= 0xf0 && lead <= 0xf4)
        extra = 3, c = lead & 0x07;
    if (extra == 0 || text.size() - i <= extra)
        return;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xc0) != 0x80)
            return;
        c = (c << 6) | (next & 0x3f);
    }
    length = extra + 1;
    width = IsWide(c) ? 2 : 1;
}

// The longest start of `text` that fits in `columns`, cut between characters.
std::string_view FitToColumns(std::string_view text, int columns)
{
    std::size_t i = 0;
    int used = 0;
    while (i < text.size()) {
        std::size_t length = 0;
        int width = 0;
        NextCharacter(text, i, length, width);
        if (used + width > columns)
            break;
        used += width;
        i += length;
    }
    return text.substr(0, i);
}

} // namespace

std::string FormatProgress(std::string_view text, double entriesPerSecond, int columns)
{
    char rate[48];
    const int rateLength = std::snprintf(rate, sizeof rate, "  %.0f entries/s", entriesPerSecond);
    std::string escaped;
    AppendEscaped(escaped, text);

    std::string line = "\r";
    const int room = columns - 1 - rateLength;
    if (room > 0) {
        line += FitToColumns(escaped, room);
        line.append(rate, static_cast<std::size_t>(rateLength));
    } else {
        line += FitToColumns(escaped, columns - 1);
    }
    line += "\x1b[K";
    return line;
}

long long ProgressCount(std::string_view text)
{
    if (!text.starts_with('('))
        return 0;
    long long count = 0;
    const auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), count);
    return error == std::errc() ? count : 0;
}

ProgressLine::ProgressLine(int fd) : m_fd(fd), m_start(Clock::now()) {}

void ProgressLine::Update(std::string_view text)
{
    const Clock::time_point now = Clock::now();
    if (m_drawn && now - m_lastDrawn < kRedrawInterval)
        return;
    m_lastDrawn = now;
    m_drawn = true;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    const double rate = seconds > 0 ? static_cast<double>(ProgressCount(text)) / seconds : 0;
    Write(FormatProgress(text, rate, Columns()));
}

void ProgressLine::Clear()
{
    if (m_drawn)
        Write("\r\x1b[K");
    m_drawn = false;
}

int ProgressLine::Columns() const
{
    winsize size{};
    if (ioctl(m_fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kDefaultColumns;
}

void ProgressLine::Write(const std::string& bytes) const
{
    // A progress line that cannot be drawn is not worth stopping the run for.
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(m_fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}
