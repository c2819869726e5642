#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A name search's pattern, ready to match case-folded names: '%' stands for
// any run of characters, '_' for any one character (a whole UTF-8 character,
// counted as SQLite counts them, see CaseFold.h), every other character for
// itself in either case. A character of the pattern matches a character of
// the name when their folded bytes are equal, so text that is not UTF-8
// matches by its bytes.
class NamePattern {
public:
    // `pattern` as typed, before folding; it ends at its first NUL.
    explicit NamePattern(std::string_view pattern);

    // Whether the whole folded name `folded` matches.
    bool Matches(std::string_view folded) const;

    // Every name matches (the pattern is nothing but '%').
    bool MatchesEverything() const { return m_segments.empty() && !m_anchoredStart; }
    // The longest run of plain characters a matching name must contain;
    // empty when the pattern has none.
    std::string_view LongestLiteral() const { return m_longest; }
    // The pattern is '%' + LongestLiteral() + '%': a name containing the
    // literal at a character boundary matches.
    bool IsPlainLiteral() const { return m_plain; }
    // Whether the literal found at `at` in `folded` ends where a character of
    // the name ends (the name does not go on with continuation bytes of the
    // literal's last character) and starts where one starts.
    bool LiteralFitsAt(std::string_view folded, std::size_t at) const;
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

    std::size_t MatchAt(const Segment& segment, const unsigned char* name, std::size_t size, std::size_t at) const;
    std::size_t FindFrom(const Segment& segment, const unsigned char* name, std::size_t size, std::size_t& at) const;

    std::string m_folded;
    std::vector<Segment> m_segments;
    bool m_anchoredStart = false;
    bool m_anchoredEnd = false;
    std::string_view m_longest;
    bool m_longestEndsInLead = false;
    bool m_plain = false;
    bool m_anyFindMatches = false;
};
