/*
 * Sorts the endings once, at construction, into masked words and longer strings; EndsAny then only
 * reads them, and compares a name too short for a word as text.
 */
#include "query/SuffixSet.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint64_t Load(const char* bytes)
{
    std::uint64_t word;
    // Copied, not cast: a name's last bytes may start at any alignment.
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

bool EndsWith(std::string_view name, std::string_view end)
{
    return name.size() >= end.size() && name.substr(name.size() - end.size()) == end;
}

} // namespace

SuffixSet::SuffixSet(std::vector<std::string> suffixes) : m_suffixes(std::move(suffixes))
{
    for (const std::string& suffix : m_suffixes) {
        if (suffix.size() > kWord) {
            m_long.push_back(suffix);
            continue;
        }
        // Laid out as a name's last bytes are when loaded, whatever the
        // machine's byte order.
        char mask[kWord] = {};
        char value[kWord] = {};
        // For ".jpg" the mask is four 0 bytes, then four FF, so what precedes the ending is
        // ignored; an empty ending leaves both all zero and matches every name.
        std::memset(mask + kWord - suffix.size(), 0xFF, suffix.size());
        std::memcpy(value + kWord - suffix.size(), suffix.data(), suffix.size());
        m_short.push_back({Load(mask), Load(value)});
    }
}

bool SuffixSet::EndsAny(std::string_view name) const
{
    // A shorter name has no whole word to load: the read would start before its data.
    if (name.size() >= kWord) {
        const std::uint64_t last = Load(name.data() + name.size() - kWord);
        if (std::any_of(m_short.begin(), m_short.end(),
                        [last](const Short& end) { return (last & end.mask) == end.value; }))
            return true;
    } else if (std::any_of(m_suffixes.begin(), m_suffixes.end(),
                           [name](const std::string& end) { return end.size() <= kWord && EndsWith(name, end); })) {
        return true;
    }
    return std::any_of(m_long.begin(), m_long.end(), [name](const std::string& end) { return EndsWith(name, end); });
}
