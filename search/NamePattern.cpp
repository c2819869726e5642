#include "search/NamePattern.h"

#include "search/CaseFold.h"

#include <cstring>

namespace {

constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Whether the last character of `literal` starts with a lead byte, so that
// continuation bytes after it in a name would belong to it. Continuation
// bytes at the start of a literal follow a wildcard or nothing: each is a
// character of its own.
bool EndsInLead(std::string_view literal)
{
    for (std::size_t i = literal.size(); i-- > 0;) {
        const auto byte = static_cast<unsigned char>(literal[i]);
        if (!IsContinuation(byte))
            return byte >= 0xC0;
    }
    return false;
}

// Whether `at` is where a character of `name` starts.
bool IsBoundary(const unsigned char* name, std::size_t at)
{
    if (!IsContinuation(name[at]))
        return true;
    std::size_t i = at;
    while (i > 0 && IsContinuation(name[i - 1]))
        --i;
    return i == 0 || name[i - 1] < 0x80;
}

} // namespace

NamePattern::NamePattern(std::string_view pattern)
{
    pattern = pattern.substr(0, pattern.find('\0'));
    AppendFolded(pattern, m_folded);
    const std::string_view text = m_folded;
    m_anchoredStart = text.empty() || text.front() != '%';
    m_anchoredEnd = text.empty() || text.back() != '%';

    std::size_t i = 0;
    while (i <= text.size()) {
        const std::size_t end = std::min(text.find('%', i), text.size());
        const std::string_view piece = text.substr(i, end - i);
        // Empty pieces between two '%' say nothing; an empty pattern is one
        // empty segment that only an empty name matches.
        if (!piece.empty() || text.empty()) {
            Segment segment{{}, 0};
            std::size_t wildcards = 0;
            std::size_t j = 0;
            while (j < piece.size()) {
                if (piece[j] == '_') {
                    ++wildcards, ++j;
                    continue;
                }
                const std::size_t stop = std::min(piece.find('_', j), piece.size());
                const std::string_view literal = piece.substr(j, stop - j);
                segment.runs.push_back({wildcards, literal, EndsInLead(literal)});
                wildcards = 0;
                j = stop;
            }
            segment.trailingWildcards = wildcards;
            m_segments.push_back(std::move(segment));
        }
        i = end + 1;
    }
    for (const Segment& segment : m_segments)
        for (const Run& run : segment.runs)
            if (run.literal.size() > m_longest.size())
                m_longest = run.literal, m_longestEndsInLead = run.endsInLead;
    m_plain = !m_anchoredStart && !m_anchoredEnd && m_segments.size() == 1 && m_segments[0].runs.size() == 1 &&
              m_segments[0].runs[0].wildcards == 0 && m_segments[0].trailingWildcards == 0;
    m_anyFindMatches = m_plain && !m_longestEndsInLead && !IsContinuation(static_cast<unsigned char>(m_longest[0]));
}

std::size_t NamePattern::MatchAt(const Segment& segment, const unsigned char* name, std::size_t size,
                                 std::size_t at) const
{
    auto skip = [&](std::size_t count) {
        for (; count > 0; --count) {
            if (at >= size)
                return false;
            at += CharLength(name + at, name + size);
        }
        return true;
    };
    for (const Run& run : segment.runs) {
        if (!skip(run.wildcards))
            return kNoMatch;
        const std::size_t length = run.literal.size();
        if (size - at < length || std::memcmp(name + at, run.literal.data(), length) != 0)
            return kNoMatch;
        at += length;
        if (run.endsInLead && at < size && IsContinuation(name[at]))
            return kNoMatch; // the name's character goes on: not the same character
    }
    return skip(segment.trailingWildcards) ? at : kNoMatch;
}

// The leftmost match of `segment` starting at `at` or later; `at` becomes its
// start. Leftmost is enough: every later segment then has the most room.
std::size_t NamePattern::FindFrom(const Segment& segment, const unsigned char* name, std::size_t size,
                                  std::size_t& at) const
{
    const bool jump = !segment.runs.empty() && segment.runs[0].wildcards == 0 &&
                      !IsContinuation(static_cast<unsigned char>(segment.runs[0].literal[0]));
    while (at <= size) {
        if (jump) {
            // A byte that is not a continuation byte always starts a character.
            const void* found = std::memchr(name + at, segment.runs[0].literal[0], size - at);
            if (!found)
                return kNoMatch;
            at = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - name);
        }
        const std::size_t end = MatchAt(segment, name, size, at);
        if (end != kNoMatch)
            return end;
        if (at == size)
            return kNoMatch;
        at += CharLength(name + at, name + size);
    }
    return kNoMatch;
}

bool NamePattern::Matches(std::string_view folded) const
{
    const auto* name = reinterpret_cast<const unsigned char*>(folded.data());
    const std::size_t size = folded.size();
    std::size_t first = 0;
    std::size_t last = m_segments.size();
    std::size_t at = 0;
    if (m_anchoredStart) {
        at = MatchAt(m_segments[0], name, size, 0);
        if (at == kNoMatch)
            return false;
        if (m_segments.size() == 1 && m_anchoredEnd)
            return at == size;
        first = 1;
    }
    if (m_anchoredEnd)
        --last;
    for (std::size_t i = first; i < last; ++i) {
        std::size_t start = at;
        at = FindFrom(m_segments[i], name, size, start);
        if (at == kNoMatch)
            return false;
    }
    if (!m_anchoredEnd)
        return true;
    // The last segment must end the name: try each start from here on.
    for (std::size_t start = at; start <= size;) {
        if (MatchAt(m_segments[last], name, size, start) == size)
            return true;
        if (start == size)
            break;
        start += CharLength(name + start, name + size);
    }
    return false;
}

bool NamePattern::LiteralFitsAt(std::string_view folded, std::size_t at) const
{
    const auto* name = reinterpret_cast<const unsigned char*>(folded.data());
    const std::size_t end = at + m_longest.size();
    if (m_longestEndsInLead && end < folded.size() && IsContinuation(name[end]))
        return false;
    return IsBoundary(name, at);
}
