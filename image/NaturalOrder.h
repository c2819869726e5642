#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The order in which names are listed, as people count: a run of ASCII
// digits compares by its value, so "file2" comes before "file10", whatever
// the number of digits (a run of forty digits is compared digit by digit,
// never read into an integer). Every other byte compares by its value, so
// folded UTF-8 goes by code point and bytes that are not UTF-8 by their
// value. Runs equal by value ("a02", "a2") leave the names equal only until
// the end: then the first run with fewer leading zeros comes first.

// <0, 0 or >0 as the folded name `a` sorts before, with or after `b`.
int CompareNatural(std::string_view a, std::string_view b);

// Appends to `key` bytes whose memcmp order (a shorter key that is the start
// of a longer one first) is CompareNatural's order of `folded`: equal keys
// for names CompareNatural calls equal. Sorting many names by their keys is
// a plain byte sort.
void AppendNaturalKey(std::string_view folded, std::string& key);

// Sixteen bytes of the key AppendNaturalKey makes, from byte `at` on, as two
// integers, the first byte most significant, zeros past the key's end; and
// how many bytes the key has from `at` on, but at most 17 (more than the
// sixteen). Only as much of the key is made as they need: sorting by a few
// bytes at a time needs no room for whole keys.
struct NaturalKeyBytes {
    std::uint64_t high;
    std::uint64_t low;
    std::size_t length;
};
NaturalKeyBytes NaturalKeyAt(std::string_view folded, std::size_t at);

// The order of full paths, as stored (they are folded here): component by
// component, so that the end of a component ('/') comes before any other
// character and all of "/a/..." comes before "/a b". Two components compare
// in natural order, then, when that finds them equal ("Docs" and "docs"), by
// their bytes, so that two folders never interleave. The empty path (no
// folder at all) comes first.
int CompareNaturalPaths(std::string_view a, std::string_view b);

// Appends to `key` bytes whose memcmp order is CompareNaturalPaths' order of
// `path`; equal keys only for equal paths.
void AppendNaturalPathKey(std::string_view path, std::string& key);
