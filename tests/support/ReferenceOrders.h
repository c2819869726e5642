#pragma once

#include "query/CaseFold.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

// The orders of the results list as plainly as they can be said, to hold
// the fast ones to: tests compare with these, never with the program's own.

inline int Sign(long long value) { return (value > 0) - (value < 0); }

inline std::string Folded(std::string_view text)
{
    std::string folded;
    AppendFolded(text, folded);
    return folded;
}

// The orders as plainly as they can be said, to hold the fast ones to.
//
// A name is a list of pieces, each a run of digits or one other byte. Two
// names compare piece by piece: two runs by value (the longer run of
// significant digits is the larger number), anything else by its first
// byte; then the one with fewer pieces; then, at the first pair of runs
// with different leading zeros, the one with fewer.
struct Piece {
    bool number;
    std::string text;
};

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

inline std::vector<Piece> Pieces(std::string_view name)
{
    std::vector<Piece> pieces;
    for (std::size_t i = 0; i < name.size();) {
        std::size_t end = i + 1;
        if (IsDigit(name[i]))
            while (end < name.size() && IsDigit(name[end]))
                ++end;
        pieces.push_back({IsDigit(name[i]), std::string(name.substr(i, end - i))});
        i = end;
    }
    return pieces;
}

inline std::string Significant(const std::string& digits)
{
    return digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
}

inline int ReferenceNatural(std::string_view a, std::string_view b)
{
    const std::vector<Piece> left = Pieces(a);
    const std::vector<Piece> right = Pieces(b);
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        if (left[i].number && right[i].number) {
            const std::string x = Significant(left[i].text);
            const std::string y = Significant(right[i].text);
            if (x.size() != y.size())
                return Sign(static_cast<long long>(x.size()) - static_cast<long long>(y.size()));
            if (x != y)
                return x < y ? -1 : 1;
        } else if (left[i].text[0] != right[i].text[0]) {
            return static_cast<unsigned char>(left[i].text[0]) < static_cast<unsigned char>(right[i].text[0]) ? -1 : 1;
        }
    }
    if (left.size() != right.size())
        return left.size() < right.size() ? -1 : 1;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (left[i].number && left[i].text.size() != right[i].text.size())
            return left[i].text.size() < right[i].text.size() ? -1 : 1; // same value: the longer has more zeros
    return 0;
}

inline std::vector<std::string> Components(std::string_view path)
{
    std::vector<std::string> components;
    if (path.empty())
        return components;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string_view::npos; start = slash + 1)
        components.emplace_back(path.substr(start, slash - start));
    components.emplace_back(path.substr(start));
    return components;
}

// Component by component: folded in natural order, then by bytes; then the
// path with fewer components.
inline int ReferencePaths(std::string_view a, std::string_view b)
{
    const std::vector<std::string> left = Components(a);
    const std::vector<std::string> right = Components(b);
    for (std::size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        if (const int natural = ReferenceNatural(Folded(left[i]), Folded(right[i])); natural != 0)
            return natural;
        if (left[i] != right[i])
            return left[i] < right[i] ? -1 : 1;
    }
    return Sign(static_cast<long long>(left.size()) - static_cast<long long>(right.size()));
}
