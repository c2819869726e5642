#include "image/NaturalOrder.h"

#include "query/CaseFold.h"

#include <algorithm>
#include <cstring>
#include <iterator>

// A key is the name's bytes with each run of digits written as its number:
// kNumber, the count of its significant digits (PutCount), then those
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

// Where a key's bytes go: all of them into a string.
class StringSink {
public:
    explicit StringSink(std::string& key) : m_key(key) {}
    void Put(char byte) { m_key += byte; }
    void Put(std::string_view bytes) { m_key.append(bytes); }
    bool Full() const { return false; }

private:
    std::string& m_key;
};

// Where a key's bytes go: only the seventeen from `from` are kept, sixteen
// for two chunks and one to tell whether the key goes on past them; the
// key need not be made beyond them.
class ChunkSink {
public:
    explicit ChunkSink(std::size_t from) : m_from(from) {}
    void Put(char byte)
    {
        if (m_at >= m_from && m_at < m_from + sizeof m_bytes)
            m_bytes[m_at - m_from] = static_cast<unsigned char>(byte);
        ++m_at;
    }
    void Put(std::string_view bytes)
    {
        const std::size_t first = std::max(m_at, m_from);
        const std::size_t last = std::min(m_at + bytes.size(), m_from + sizeof m_bytes);
        if (first < last)
            std::memcpy(m_bytes + (first - m_from), bytes.data() + (first - m_at), last - first);
        m_at += bytes.size();
    }
    bool Full() const { return m_at >= m_from + sizeof m_bytes; }

    NaturalKeyBytes Bytes() const
    {
        NaturalKeyBytes bytes{0, 0, std::min(m_at, m_from + sizeof m_bytes) - std::min(m_at, m_from)};
        for (std::size_t i = 0; i < 8; ++i) {
            bytes.high = bytes.high << 8 | m_bytes[i];
            bytes.low = bytes.low << 8 | m_bytes[8 + i];
        }
        return bytes;
    }

private:
    std::size_t m_from;
    std::size_t m_at = 0;
    unsigned char m_bytes[17] = {};
};

// A count in as many bytes as it needs, in an order memcmp keeps: one byte
// below 0xFF, else 0xFF and eight bytes, most significant first.
template <class Sink>
void PutCount(std::size_t count, Sink& sink)
{
    if (count < 0xFF) {
        sink.Put(static_cast<char>(count));
        return;
    }
    sink.Put('\xFF');
    for (int shift = 56; shift >= 0; shift -= 8)
        sink.Put(static_cast<char>(static_cast<std::uint64_t>(count) >> shift));
}

bool IsPlain(unsigned char byte) { return byte > kEscape && !IsDigit(byte); }

// Puts `text`'s bytes as they are, but 0x00 and 0x01 escaped.
template <class Sink>
void PutBytes(std::string_view text, Sink& sink)
{
    const auto escaped = [](char c) { return static_cast<unsigned char>(c) <= kEscape; };
    for (std::size_t i = 0; i < text.size();) {
        const auto stop = std::find_if(text.begin() + static_cast<std::ptrdiff_t>(i), text.end(), escaped);
        const auto end = static_cast<std::size_t>(stop - text.begin());
        sink.Put(text.substr(i, end - i));
        if (end == text.size())
            return;
        sink.Put(static_cast<char>(kEscape));
        sink.Put(static_cast<char>(text[end] + 1));
        i = end + 1;
    }
}

template <class Sink>
void PutNaturalKey(std::string_view folded, Sink& sink)
{
    const auto* text = reinterpret_cast<const unsigned char*>(folded.data());
    // The leading zeros of the first few runs, kept for after kEnd: most
    // names need not be read twice.
    std::size_t zeros[8];
    std::size_t runs = 0;
    for (std::size_t i = 0; i < folded.size() && !sink.Full();) {
        if (IsPlain(text[i])) {
            // Most of a name: copied as it is, a stretch at a time.
            const std::size_t first = i;
            while (i < folded.size() && IsPlain(text[i]))
                ++i;
            sink.Put(folded.substr(first, i - first));
        } else if (!IsDigit(text[i])) {
            PutBytes(folded.substr(i++, 1), sink);
        } else {
            const Digits run = ReadDigits(folded, i);
            sink.Put(kNumber);
            PutCount(run.significant.size(), sink);
            sink.Put(run.significant);
            if (runs < std::size(zeros))
                zeros[runs] = run.zeros;
            ++runs;
            i = run.end;
        }
    }
    sink.Put(kEnd);
    if (runs <= std::size(zeros)) {
        for (std::size_t k = 0; k < runs && !sink.Full(); ++k)
            PutCount(zeros[k], sink);
        return;
    }
    for (std::size_t i = 0; i < folded.size() && !sink.Full();) {
        if (!IsDigit(text[i])) {
            ++i;
            continue;
        }
        const Digits run = ReadDigits(folded, i);
        PutCount(run.zeros, sink);
        i = run.end;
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
    StringSink sink(key);
    PutNaturalKey(folded, sink);
}

NaturalKeyBytes NaturalKeyAt(std::string_view folded, std::size_t at)
{
    ChunkSink sink(at);
    PutNaturalKey(folded, sink);
    return sink.Bytes();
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
    // Each component's natural key (which ends the name's own bytes with kEnd),
    // then its own bytes for components equal in natural order, then kEnd
    // for the end of the component: below every byte of a longer one.
    // Folding keeps every '/' where it is among the characters (no
    // character holds a '/' byte but '/'), so the folded path's components
    // are the path's, folded.
    StringSink sink(key);
    std::string folded;
    AppendFolded(path, folded);
    for (std::size_t at = 0, foldedAt = 0;;) {
        const std::string_view component = Component(path, at);
        const std::string_view foldedComponent = Component(folded, foldedAt);
        PutNaturalKey(foldedComponent, sink);
        PutBytes(component, sink);
        sink.Put(kEnd);
        at += component.size();
        foldedAt += foldedComponent.size();
        if (at == path.size())
            return;
        ++at, ++foldedAt;
    }
}
