#pragma once

#include "image/SearchImage.h"
#include "query/NamePattern.h"

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

// One scan of a search image's rows: every findable row of `category` (0 for
// all) whose folded name contains `literal` (every row when it is empty) and
// that `test` takes (every such row when it is empty). The test is told where
// in the row's folded name the literal was found (npos without a literal),
// and is called from several threads at once.
struct ImageScan {
    using Test = std::function<bool(std::uint32_t row, std::size_t within)>;

    const SearchImage& image;
    std::string_view literal;
    int category = 0;
    Test test;
};

// The rows of `scan`, in table order. A literal of three bytes or more reads
// only the blocks of the image's filter that may hold it. The work is split
// between up to `threads` threads, each taking a stretch of rows (the calling
// thread takes those of any thread that cannot be had).
std::vector<std::uint32_t> ScanImage(const ImageScan& scan, unsigned threads);

// The row numbers of every findable row of `image` whose own name matches
// `pattern`, in category `category` (0 for all), in table order.
std::vector<std::uint32_t> SearchImageRows(const SearchImage& image, const NamePattern& pattern, int category,
                                           unsigned threads);

// Where `needle` (at least one byte) first occurs in `haystack`, or
// std::string_view::npos: glibc's memmem, with a faster filter where the
// processor has one.
std::size_t FindBytes(std::string_view haystack, std::string_view needle);
