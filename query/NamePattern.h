#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A name search's pattern: '%' stands for any run of characters, '_' for any
// one character (a whole UTF-8 character, counted as SQLite counts them, see
// CaseFold.h), every other character for itself. Folded (the default), it is
// matched against case-folded names, so that a character of the pattern
// matches a character of the name when their folded bytes are equal; text
// that is not UTF-8 matches by its bytes. With escapes, a backslash makes the
// character after it stand for itself ("\%", "\_", "\\").
class NamePattern {
public:
    struct Options {
        bool fold = true;     // match case-folded names (else names as they are)
        bool escapes = false; // a backslash makes the next character plain
    };
    // A run of bytes of a name.
    struct Span {
        std::size_t begin;
        std::size_t end;
    };

    // `pattern` as typed, before folding; it ends at its first NUL.
    explicit NamePattern(std::string_view pattern);
    NamePattern(std::string_view pattern, Options options);

    // Whether the whole name `name` (folded when the pattern is) matches.
    bool Matches(std::string_view name) const;
    // Where the plain characters of the leftmost match lie in `name`: one span
    // a run of them. Empty when the name does not match (or the pattern has no
    // plain character).
    std::vector<Span> MatchedSpans(std::string_view name) const;

    // Every name matches (the pattern is nothing but '%').
    bool MatchesEverything() const { return m_segments.empty() && !m_anchoredStart; }
    // The longest run of plain characters a matching name must contain;
    // empty when the pattern has none.
    std::string_view LongestLiteral() const { return m_longest; }
    // The pattern is '%' + LongestLiteral() + '%': a name containing the
    // literal at a character boundary matches.
    bool IsPlainLiteral() const { return m_plain; }
    // The pattern is plain characters alone, anchored at both ends: only the
    // name LongestLiteral() matches.
    bool IsWholeLiteral() const;
    // Whether the literal found at `at` in `name` ends where a character of
    // the name ends (the name does not go on with continuation bytes of the
    // literal's last character) and starts where one starts.
    bool LiteralFitsAt(std::string_view name, std::size_t at) const;
    // Every find of the literal in a name is a match: the pattern is a plain
    // literal that starts and ends where characters do, whatever surrounds it.
    bool AnyFindMatches() const { return m_anyFindMatches; }

private:
    struct Run {
        std::size_t wildcards; // '_' before the literal
        std::string_view literal;
        bool endsInLead; // the literal's last character starts with a lead byte
    };
    struct Segment {
        std::vector<Run> runs;
        std::size_t trailingWildcards; // '_' after the last literal
    };

    void Parse(std::string_view text, bool escapes);
    std::size_t MatchAt(const Segment& segment, const unsigned char* name, std::size_t size, std::size_t at,
                        std::vector<Span>* spans) const;
    std::size_t FindFrom(const Segment& segment, const unsigned char* name, std::size_t size, std::size_t& at,
                         std::vector<Span>* spans) const;
    bool Match(std::string_view name, std::vector<Span>* spans) const;

    bool m_fold;
    std::string m_literals; // the plain characters, each run's after the last
    std::vector<Segment> m_segments;
    bool m_anchoredStart = false;
    bool m_anchoredEnd = false;
    std::string_view m_longest;
    bool m_longestEndsInLead = false;
    bool m_plain = false;
    bool m_anyFindMatches = false;
};
