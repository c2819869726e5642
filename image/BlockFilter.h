#pragma once

#include "platform/PageAllocator.h"

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

// Which stretches of an image's folded names can hold a literal, so that a
// search for a rare word reads a few blocks instead of every name.
//
// The folded names are cut into blocks of about a KiB, each a whole
// number of rows (a find never spans two rows, so it never spans two blocks).
// Every three consecutive bytes of a name (a trigram) are hashed to one of a
// power of two of values. The filter is stored hash-major: one slice of bits
// per hash value, bit b of a slice set when block b holds a trigram with that
// hash. A literal can only be in the blocks set in the slices of all its
// trigrams, so a search reads as many slices as the literal has trigrams,
// each a bit per block, and scans only the blocks left.
class BlockFilter {
public:
    // Blocks of a KiB: names with digits share their trigrams with many
    // others, and only small blocks keep such a literal's few rows apart
    // from theirs. The filter then takes about half a byte of every byte of
    // names.
    static constexpr std::uint32_t kDefaultBlockBytes = 1024;
    static constexpr std::uint32_t kDefaultHashBits = 12; // 4096 slices
    // A literal shorter than this has no trigram and passes every block.
    static constexpr std::size_t kMinLiteral = 3;

    // A filter as the builder lays it out.
    struct Layout {
        PageVector<std::uint32_t> blockRows; // the first row of each block, then the row count
        PageVector<std::uint64_t> slices;    // (1 << hashBits) slices of sliceWords words each
        std::uint32_t sliceWords = 0;
    };
    // Cuts the rows of `folded` (each name followed by a NUL; row r from
    // offsets[r] to offsets[r + 1]) into blocks of at least `blockBytes`
    // (the last one may be shorter) and hashes their trigrams.
    static Layout Build(std::string_view folded, const std::uint32_t* offsets, std::uint32_t rows,
                        std::uint32_t blockBytes, unsigned hashBits = kDefaultHashBits);

    // No filter: every block passes.
    BlockFilter() = default;
    // A filter over stored sections: `blockRows` of `blocks` + 1 entries,
    // `slices` of `sliceBytes` each. Absent (every row passes) unless they
    // agree with one another and with `rows`.
    BlockFilter(const std::uint32_t* blockRows, std::uint64_t blockRowsLength, const void* slices,
                std::uint64_t slicesLength, std::uint32_t sliceBytes, std::uint32_t rows);

    bool Present() const { return m_blocks != 0; }
    std::uint32_t Blocks() const { return m_blocks; }

    // The stretches of rows [first, last), rising and apart, that may hold
    // `literal`; all rows as one stretch when the filter is absent or the
    // literal too short to say.
    using Stretches = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    Stretches Candidates(std::string_view literal, std::uint32_t rows) const;

    static std::uint32_t Hash(std::uint32_t trigram, unsigned hashBits)
    {
        return (trigram * 0x9E3779B1u) >> (32 - hashBits);
    }

private:
    const std::uint32_t* m_blockRows = nullptr;
    const std::uint64_t* m_slices = nullptr;
    std::uint32_t m_blocks = 0;
    std::uint32_t m_sliceWords = 0;
    unsigned m_hashBits = 0;
};
