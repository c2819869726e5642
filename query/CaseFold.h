#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Case folding of names for matching: every letter that has a simple case
// folding in Unicode (A–Z, and beyond: Latin, Greek, Cyrillic, Armenian and
// the rest) becomes its folded form, so that two names that differ only in
// case fold to the same bytes.
//
// Text is taken a character at a time the way SQLite counts characters: a
// byte below 0xC0 is one character, a byte from 0xC0 up starts one that runs
// over every continuation byte (0x80–0xBF) after it. A character that is
// well-formed UTF-8 is folded; anything else is kept byte for byte, so a name
// that is not UTF-8 still matches by its bytes. Folding maps one character to
// one character, so the characters of a folded text are those of the text.

// The code point `c` case-folded.
std::uint32_t FoldCodePoint(std::uint32_t c);

// Appends `text` case-folded to `out`.
void AppendFolded(std::string_view text, std::string& out);

// Where the character at `foldedOffset` of `folded` (AppendFolded of `text`)
// starts in `text`: both have the same characters, one for one.
std::size_t TextOffsetOfFolded(std::string_view text, std::string_view folded, std::size_t foldedOffset);

// The number of bytes of the character at `p`, as SQLite counts them (at
// least 1, not beyond `end`).
inline std::size_t CharLength(const unsigned char* p, const unsigned char* end)
{
    if (*p < 0xC0)
        return 1;
    const unsigned char* q = p + 1;
    while (q < end && (*q & 0xC0) == 0x80)
        ++q;
    return static_cast<std::size_t>(q - p);
}

// Runs of code points that fold by the same offset: `count` code points from
// `first`, `stride` apart, each folding to itself plus `delta`.
struct CaseFoldRun {
    std::uint32_t first;
    std::uint16_t count;
    std::uint8_t stride;
    std::int32_t delta;
};
extern const CaseFoldRun kCaseFoldRuns[];
extern const std::size_t kCaseFoldRunCount;
