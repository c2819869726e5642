#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The endings a name may have (an ext: term's ".jpg", ".png" and so on),
// told by one load of the name's last eight bytes for every ending of up to
// eight, rather than a comparison of bytes for each: a query with several
// extensions tells every row of the image this way.
class SuffixSet {
public:
    SuffixSet() = default;
    explicit SuffixSet(std::vector<std::string> suffixes);

    // Whether `name` ends with one of the endings.
    bool EndsAny(std::string_view name) const;

private:
    static constexpr std::size_t kWord = sizeof(std::uint64_t);
    // An ending of up to kWord bytes: the bits of a name's last kWord bytes
    // it fixes, and their value.
    struct Short {
        std::uint64_t mask;
        std::uint64_t value;
    };

    std::vector<std::string> m_suffixes;
    std::vector<Short> m_short;
    std::vector<std::string> m_long; // longer than kWord bytes
};
