#pragma once

#include <cstdint>
#include <string_view>

// The checksum of a section of a search image (SearchImageFormat.h): 64 bits
// worked out a word at a time on four independent lanes, so that summing a
// whole image of a million rows costs about as much as reading it from
// memory. It finds damage (a flipped bit, a page of zeros, a torn write),
// not a forgery: an image is a cache only its own user writes.
std::uint64_t SectionSum(std::string_view bytes);
