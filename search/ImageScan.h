#pragma once

#include "search/NamePattern.h"
#include "search/SearchImage.h"

#include <cstdint>
#include <string_view>
#include <vector>

// The row numbers of every findable row of `image` whose own name matches
// `pattern`, in category `category` (0 for all), in table order. The scan
// is split between up to `threads` threads, each taking a stretch of rows.
std::vector<std::uint32_t> SearchImageRows(const SearchImage& image, const NamePattern& pattern, int category,
                                           unsigned threads);

// Where `needle` (at least one byte) first occurs in `haystack`, or
// std::string_view::npos: glibc's memmem, with a faster filter where the
// processor has one.
std::size_t FindBytes(std::string_view haystack, std::string_view needle);
