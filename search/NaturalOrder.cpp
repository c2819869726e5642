#include "search/NaturalOrder.h"

#include "store/CaseFold.h"

#include <algorithm>
#include <cstring>

// A key is the name's bytes with each run of digits written as its number:
// kNumber, the count of its significant digits (AppendCount), then those
// digits, so that a longer number sorts after a shorter one and numbers of
// one length by their digits. kNumber is '0' itself, so a number sorts among
// other bytes as its digits do. Then kEnd, and the count of leading zeros of
// every run in turn, which only decide between keys equal up to kEnd.
//
// kEnd must sort before whatever a key can go on with where it stands (a
// byte of the name, a number): the two bytes below every other are written
// as kEscape and one more byte, so that a name's own 0x00 and 0x01 keep
// their order and never read as kEnd.
namespace {

constexpr char kNumber = '0';
constexpr char kEnd = 0x00;
constexpr unsigned char kEscape = 0x01;

bool IsDigit(unsigned char byte) { return static_cast<unsigned>(byte - '0') < 10; }

// A run of digits in a text: its leading zeros, the digits after them (none
// for a run of zeros: its value is 0) and where it ends.
struct Digits {
    std::size_t zeros;
    std::string_view significant;
    std::size_t end;
};

Digits ReadDigits(std::string_view text, std::size_t at)
{
    std::size_t i = at;
    while (i < text.size() && text[i] == '0')
        ++i;
    const std::size_t first = i;
    while (i < text.size() && IsDigit(static_cast<unsigned char>(text[i])))
        ++i;
    return {first - at, text.substr(first, i - first), i};
}

// A count in as many bytes as it needs, in an order memcmp keeps: one byte
// below 0xFF, else 0xFF and eight bytes, most significant first.
void AppendCount(std::size_t count, std::string& key)
{
    if (count < 0xFF) {
        key += static_cast<char>(count);
        return;
    }
    key += '\xFF';
    for (int shift = 56; shift >= 0; shift -= 8)
        key += static_cast<char>(static_cast<std::uint64_t>(count) >> shift);
}

bool IsPlain(unsigned char byte) { return byte > kEscape && !IsDigit(byte); }

// Appends `text`'s bytes as they are, but 0x00 and 0x01 escaped.
void AppendBytes(std::string_view text, std::string& key)
{
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= kEscape) {
            key += static_cast<char>(kEscape);
            key += static_cast<char>(byte + 1);
        } else {
            key += c;
        }
    }
}

int Sign(int value) { return (value > 0) - (value < 0); }

// The next component of `path` from `at`: up to the next '/' or the end.
std::string_view Component(std::string_view path, std::size_t at)
{
    return path.substr(at, std::min(path.find('/', at), path.size()) - at);
}

} // namespace

int CompareNatural(std::string_view a, std::string_view b)
{
    const auto* x = reinterpret_cast<const unsigned char*>(a.data());
    const auto* y = reinterpret_cast<const unsigned char*>(b.data());
    std::size_t i = 0;
    std::size_t j = 0;
    int zeros = 0; // the first run whose leading zeros differ, if all else is equal
    while (i < a.size() && j < b.size()) {
        if (!IsDigit(x[i]) || !IsDigit(y[j])) {
            if (x[i] != y[j])
                return x[i] < y[j] ? -1 : 1;
            ++i, ++j;
            continue;
        }
        const Digits left = ReadDigits(a, i);
        const Digits right = ReadDigits(b, j);
        if (left.significant.size() != right.significant.size())
            return left.significant.size() < right.significant.size() ? -1 : 1;
        if (const int digits = left.significant.compare(right.significant); digits != 0)
            return Sign(digits);
        if (zeros == 0 && left.zeros != right.zeros)
            zeros = left.zeros < right.zeros ? -1 : 1;
        i = left.end;
        j = right.end;
    }
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    return zeros;
}

void AppendNaturalKey(std::string_view folded, std::string& key)
{
    const auto* text = reinterpret_cast<const unsigned char*>(folded.data());
    for (std::size_t i = 0; i < folded.size();) {
        if (IsPlain(text[i])) {
            // Most of a name: copied as it is, a stretch at a time.
            const std::size_t first = i;
            while (i < folded.size() && IsPlain(text[i]))
                ++i;
            key.append(folded.data() + first, i - first);
        } else if (!IsDigit(text[i])) {
            AppendBytes(folded.substr(i++, 1), key);
        } else {
            const Digits run = ReadDigits(folded, i);
            key += kNumber;
            AppendCount(run.significant.size(), key);
            key.append(run.significant);
            i = run.end;
        }
    }
    key += kEnd;
    for (std::size_t i = 0; i < folded.size();) {
        if (!IsDigit(text[i])) {
            ++i;
            continue;
        }
        const Digits run = ReadDigits(folded, i);
        AppendCount(run.zeros, key);
        i = run.end;
    }
}

int CompareNaturalPaths(std::string_view a, std::string_view b)
{
    if (a.empty() || b.empty())
        return static_cast<int>(!a.empty()) - static_cast<int>(!b.empty());
    std::string foldedA;
    std::string foldedB;
    for (std::size_t i = 0, j = 0;;) {
        const std::string_view left = Component(a, i);
        const std::string_view right = Component(b, j);
        if (left != right) {
            // Paths share most of their components: only differing ones are folded.
            foldedA.clear();
            foldedB.clear();
            AppendFolded(left, foldedA);
            AppendFolded(right, foldedB);
            if (const int natural = CompareNatural(foldedA, foldedB); natural != 0)
                return natural;
            return left < right ? -1 : 1;
        }
        i += left.size();
        j += right.size();
        const bool lastA = i == a.size();
        const bool lastB = j == b.size();
        if (lastA || lastB)
            return static_cast<int>(!lastA) - static_cast<int>(!lastB);
        ++i, ++j; // past the '/'
    }
}

void AppendNaturalPathKey(std::string_view path, std::string& key)
{
    if (path.empty())
        return;
    // Each component's natural key (which ends each name part with kEnd),
    // then its own bytes for components equal in natural order, then kEnd
    // for the end of the component: below every byte of a longer one.
    std::string folded;
    for (std::size_t at = 0;;) {
        const std::string_view part = Component(path, at);
        folded.clear();
        AppendFolded(part, folded);
        AppendNaturalKey(folded, key);
        AppendBytes(part, key);
        key += kEnd;
        at += part.size();
        if (at == path.size())
            return;
        ++at;
    }
}
