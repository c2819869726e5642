#include "query/NamePattern.h"

#include "query/CaseFold.h"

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

NamePattern::NamePattern(std::string_view pattern) : NamePattern(pattern, Options{}) {}

NamePattern::NamePattern(std::string_view pattern, Options options) : m_fold(options.fold)
{
    pattern = pattern.substr(0, pattern.find('\0'));
    if (m_fold) {
        std::string folded;
        AppendFolded(pattern, folded);
        Parse(folded, options.escapes);
    } else {
        Parse(pattern, options.escapes);
    }
    for (const Segment& segment : m_segments)
        for (const Run& run : segment.runs)
            if (run.literal.size() > m_longest.size())
                m_longest = run.literal, m_longestEndsInLead = run.endsInLead;
    m_plain = !m_anchoredStart && !m_anchoredEnd && m_segments.size() == 1 && m_segments[0].runs.size() == 1 &&
              m_segments[0].runs[0].wildcards == 0 && m_segments[0].trailingWildcards == 0;
    m_anyFindMatches = m_plain && !m_longestEndsInLead && !IsContinuation(static_cast<unsigned char>(m_longest[0]));
}

void NamePattern::Parse(std::string_view text, bool escapes)
{
    // First the pattern's pieces, the plain characters gathered in
    // m_literals; then the views of its runs, once m_literals holds them all.
    enum class Piece : char { Any, One, End }; // '%', '_', the end of a run of plain characters
    struct Token {
        Piece piece;
        std::size_t end; // of the run in m_literals, for End
    };
    std::vector<Token> tokens;
    bool inRun = false;
    auto endRun = [&] {
        if (inRun)
            tokens.push_back({Piece::End, m_literals.size()});
        inRun = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (escapes && c == '\\' && i + 1 < text.size()) {
            c = text[++i];
        } else if (c == '%' || c == '_') {
            endRun();
            tokens.push_back({c == '%' ? Piece::Any : Piece::One, 0});
            continue;
        }
        m_literals += c;
        inRun = true;
    }
    endRun();

    m_anchoredStart = tokens.empty() || tokens.front().piece != Piece::Any;
    m_anchoredEnd = tokens.empty() || tokens.back().piece != Piece::Any;
    // An empty pattern is one empty segment that only an empty name matches;
    // empty pieces between two '%' say nothing.
    if (tokens.empty()) {
        m_segments.push_back({{}, 0});
        return;
    }
    const std::string_view literals = m_literals;
    std::size_t start = 0; // of the next run in m_literals
    Segment segment{{}, 0};
    bool open = false;
    std::size_t wildcards = 0;
    for (const Token& token : tokens) {
        switch (token.piece) {
        case Piece::Any:
            if (open) {
                segment.trailingWildcards = wildcards;
                m_segments.push_back(std::move(segment));
                segment = Segment{{}, 0};
            }
            open = false;
            wildcards = 0;
            break;
        case Piece::One:
            ++wildcards;
            open = true;
            break;
        case Piece::End: {
            const std::string_view literal = literals.substr(start, token.end - start);
            segment.runs.push_back({wildcards, literal, EndsInLead(literal)});
            start = token.end;
            wildcards = 0;
            open = true;
            break;
        }
        }
    }
    if (open) {
        segment.trailingWildcards = wildcards;
        m_segments.push_back(std::move(segment));
    }
}

bool NamePattern::IsWholeLiteral() const
{
    return m_anchoredStart && m_anchoredEnd && m_segments.size() == 1 && m_segments[0].runs.size() == 1 &&
           m_segments[0].runs[0].wildcards == 0 && m_segments[0].trailingWildcards == 0;
}

std::size_t NamePattern::MatchAt(const Segment& segment, const unsigned char* name, std::size_t size,
                                 std::size_t at, std::vector<Span>* spans) const
{
    const std::size_t kept = spans ? spans->size() : 0;
    const auto fail = [&] {
        if (spans)
            spans->resize(kept);
        return kNoMatch;
    };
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
            return fail();
        const std::size_t length = run.literal.size();
        if (size - at < length || std::memcmp(name + at, run.literal.data(), length) != 0)
            return fail();
        if (spans)
            spans->push_back({at, at + length});
        at += length;
        if (run.endsInLead && at < size && IsContinuation(name[at]))
            return fail(); // the name's character goes on: not the same character
    }
    return skip(segment.trailingWildcards) ? at : fail();
}

// The leftmost match of `segment` starting at `at` or later; `at` becomes its
// start. Leftmost is enough: every later segment then has the most room.
std::size_t NamePattern::FindFrom(const Segment& segment, const unsigned char* name, std::size_t size,
                                  std::size_t& at, std::vector<Span>* spans) const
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
        const std::size_t end = MatchAt(segment, name, size, at, spans);
        if (end != kNoMatch)
            return end;
        if (at == size)
            return kNoMatch;
        at += CharLength(name + at, name + size);
    }
    return kNoMatch;
}

bool NamePattern::Matches(std::string_view name) const { return Match(name, nullptr); }

std::vector<NamePattern::Span> NamePattern::MatchedSpans(std::string_view name) const
{
    std::vector<Span> spans;
    if (!Match(name, &spans))
        spans.clear();
    return spans;
}

bool NamePattern::Match(std::string_view text, std::vector<Span>* spans) const
{
    const auto* name = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t first = 0;
    std::size_t last = m_segments.size();
    std::size_t at = 0;
    if (m_anchoredStart) {
        at = MatchAt(m_segments[0], name, size, 0, spans);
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
        at = FindFrom(m_segments[i], name, size, start, spans);
        if (at == kNoMatch)
            return false;
    }
    if (!m_anchoredEnd)
        return true;
    // The last segment must end the name: try each start from here on.
    for (std::size_t start = at; start <= size;) {
        if (MatchAt(m_segments[last], name, size, start, spans) == size)
            return true;
        if (start == size)
            break;
        start += CharLength(name + start, name + size);
    }
    return false;
}

bool NamePattern::LiteralFitsAt(std::string_view text, std::size_t at) const
{
    const auto* name = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t end = at + m_longest.size();
    if (m_longestEndsInLead && end < text.size() && IsContinuation(name[end]))
        return false;
    return IsBoundary(name, at);
}
