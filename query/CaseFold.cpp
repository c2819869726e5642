/*
 * Folds text through a table of code point runs. AppendFolded copies ASCII stretches in bulk and
 * takes other characters through Decode, FoldCodePoint and Encode, keeping the bytes as they are
 * when Decode rejects them. A folded character may differ in byte length from its source, so
 * TextOffsetOfFolded maps an offset back by stepping through both texts a character at a time.
 */
#include "query/CaseFold.h"

#include <algorithm>

namespace {

// The code point of the well-formed UTF-8 character `p[0..length)`, or
// 0xFFFFFFFF when it is not one (wrong length, overlong, a surrogate, beyond
// U+10FFFF).
std::uint32_t Decode(const unsigned char* p, std::size_t length)
{
    constexpr std::uint32_t kInvalid = 0xFFFFFFFFu;
    std::uint32_t c;
    std::uint32_t least;
    std::size_t expected;
    // AppendFolded passes only lead bytes from 0xC0 up, so this branch sees 0xC0 to 0xDF.
    if (p[0] < 0xE0) {
        c = p[0] & 0x1Fu, least = 0x80, expected = 2;
    } else if (p[0] < 0xF0) {
        c = p[0] & 0x0Fu, least = 0x800, expected = 3;
    } else if (p[0] < 0xF5) {
        c = p[0] & 0x07u, least = 0x10000, expected = 4;
    } else {
        return kInvalid;
    }
    if (length != expected)
        return kInvalid;
    for (std::size_t i = 1; i < length; ++i)
        c = (c << 6) | (p[i] & 0x3Fu);
    // The bytes 0xC0 0x80 decode to 0, below the 0x80 that two bytes must reach, so they are
    // rejected as overlong.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return kInvalid;
    return c;
}

void Encode(std::uint32_t c, std::string& out)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace

std::uint32_t FoldCodePoint(std::uint32_t c)
{
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? c + 32 : c;
    const CaseFoldRun* end = kCaseFoldRuns + kCaseFoldRunCount;
    // Finds the first run that starts after `c`; the run before it is the only candidate, which
    // needs the table sorted by `first`.
    const CaseFoldRun* run =
        std::upper_bound(kCaseFoldRuns, end, c, [](std::uint32_t value, const CaseFoldRun& r) { return value < r.first; });
    if (run == kCaseFoldRuns)
        return c;
    --run;
    const std::uint32_t step = c - run->first;
    // A run with first 0x100, count 3 and stride 2 covers 0x100, 0x102 and 0x104: 0x101 fails on
    // the remainder, 0x106 on the count.
    if (step % run->stride != 0 || step / run->stride >= run->count)
        return c;
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(c) + run->delta);
}

void AppendFolded(std::string_view text, std::string& out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        // Most names are ASCII: a run of it is folded in one pass.
        const unsigned char* run = p;
        while (p < end && *p < 0x80)
            ++p;
        if (p > run) {
            const std::size_t at = out.size();
            out.resize(at + static_cast<std::size_t>(p - run));
            char* to = out.data() + at;
            // As unsigned, a byte below 'A' wraps to a huge value, so one comparison checks both
            // ends: 'C' gives 2 and is folded, '@' wraps and stays.
            for (; run < p; ++run)
                *to++ = static_cast<char>(*run + (static_cast<unsigned>(*run - 'A') < 26u ? 32 : 0));
        }
        if (p == end)
            break;
        const std::size_t length = CharLength(p, end);
        const std::uint32_t c = *p >= 0xC0 ? Decode(p, length) : 0xFFFFFFFFu;
        if (c == 0xFFFFFFFFu)
            out.append(reinterpret_cast<const char*>(p), length);
        else
            Encode(FoldCodePoint(c), out);
        p += length;
    }
}

std::size_t TextOffsetOfFolded(std::string_view text, std::string_view folded, std::size_t foldedOffset)
{
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const auto* f = reinterpret_cast<const unsigned char*>(folded.data());
    std::size_t at = 0, foldedAt = 0;
    // An offset inside a folded character gives the start of the next one.
    while (foldedAt < foldedOffset && foldedAt < folded.size() && at < text.size()) {
        foldedAt += CharLength(f + foldedAt, f + folded.size());
        at += CharLength(t + at, t + text.size());
    }
    return std::min(at, text.size());
}
