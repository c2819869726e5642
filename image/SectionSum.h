#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The checksum of a section of a search image (SearchImageFormat.h): 64 bits
// worked out a word at a time on four independent lanes, so that summing a
// whole image of a million rows costs about as much as reading it from
// memory. It finds damage (a flipped bit, a page of zeros, a torn write),
// not a forgery: an image is a cache only its own user writes.
//
// The bytes may come in pieces of any length (a section read a chunk at a
// time, so that it never has to be in memory whole): the sum is the same as
// that of all of them at once. Not thread-safe; a value to copy.
class SectionSummer {
public:
    SectionSummer();

    // The next bytes of the section.
    void Add(std::string_view bytes);
    // The sum of every byte added so far.
    std::uint64_t Sum() const;

private:
    static constexpr std::size_t kBlock = 32; // a word for each lane

    void AddBlock(const char* block);

    std::uint64_t m_lanes[4];
    std::uint64_t m_length = 0;
    // The bytes of a block not yet whole.
    char m_pending[kBlock];
    std::size_t m_pendingSize = 0;
};

// The sum of `bytes` at once.
std::uint64_t SectionSum(std::string_view bytes);
