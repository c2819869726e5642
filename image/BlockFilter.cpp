/*
 * Builds and reads a bit table that narrows a literal search to a few runs of rows. Build cuts the
 * rows into blocks and marks the trigram hashes found in each; the constructor adopts such a table
 * from raw sections once its sizes and row bounds agree; Candidates intersects the slices of the
 * literal's trigrams. Both sides must form and hash trigrams alike, or a block that holds the
 * literal could be dropped. A block that passes may still lack the literal, since hashes collide
 * and the trigrams may lie apart.
 */
#include "image/BlockFilter.h"

#include <algorithm>

namespace {

// Blocks hashed together: one bit each in a word per hash value, a table
// small enough to stay in the processor's nearest cache while their bytes
// go by, written out to the slices once per group.
constexpr std::uint32_t kGroup = 64;

} // namespace

BlockFilter::Layout BlockFilter::Build(std::string_view folded, const std::uint32_t* offsets, std::uint32_t rows,
                                       std::uint32_t blockBytes, unsigned hashBits)
{
    Layout layout;
    if (rows == 0 || blockBytes == 0)
        return layout;
    // An offset past the text counts as its end, so no read leaves `folded`.
    const auto clamp = [&](std::uint32_t offset) { return std::min<std::size_t>(offset, folded.size()); };
    layout.blockRows.push_back(0);
    std::size_t blockStart = clamp(offsets[0]);
    // With blockBytes 1024 and offsets 0, 600, 1100, row 2 opens the second block, as 1100 - 0
    // reaches 1024 and 600 does not.
    for (std::uint32_t row = 1; row < rows; ++row)
        if (clamp(offsets[row]) - blockStart >= blockBytes) {
            layout.blockRows.push_back(row);
            blockStart = clamp(offsets[row]);
        }
    const auto blocks = static_cast<std::uint32_t>(layout.blockRows.size());
    layout.blockRows.push_back(rows);

    const std::size_t sliceCount = std::size_t{1} << hashBits;
    layout.sliceWords = (blocks + 63) / 64;
    layout.slices.assign(sliceCount * layout.sliceWords, 0);
    std::vector<std::uint64_t> group(sliceCount);
    const auto* bytes = reinterpret_cast<const unsigned char*>(folded.data());
    // A group is as wide as a slice word, so each pass fills one whole word per slice and can
    // assign it without merging.
    for (std::uint32_t first = 0; first < blocks; first += kGroup) {
        const std::uint32_t last = std::min(first + kGroup, blocks);
        std::fill(group.begin(), group.end(), 0);
        for (std::uint32_t block = first; block < last; ++block) {
            const std::uint64_t bit = std::uint64_t{1} << (block - first);
            // For the last block this reads offsets[rows], so `offsets` needs rows + 1 entries.
            const std::size_t end = clamp(offsets[layout.blockRows[block + 1]]);
            std::uint32_t trigram = 0;
            unsigned run = 0; // bytes since the last NUL
            for (std::size_t i = clamp(offsets[layout.blockRows[block]]); i < end; ++i) {
                const unsigned char byte = bytes[i];
                if (byte == 0) {
                    // The old bytes may stay in `trigram`: three new ones push them out before it
                    // is hashed again.
                    run = 0;
                    continue;
                }
                trigram = ((trigram << 8) | byte) & 0xFFFFFFu;
                if (++run >= 3)
                    group[Hash(trigram, hashBits)] |= bit;
            }
        }
        const std::uint32_t word = first / 64;
        for (std::size_t slice = 0; slice < sliceCount; ++slice)
            layout.slices[slice * layout.sliceWords + word] = group[slice];
    }
    return layout;
}

BlockFilter::BlockFilter(const std::uint32_t* blockRows, std::uint64_t blockRowsLength, const void* slices,
                         std::uint64_t slicesLength, std::uint32_t sliceBytes, std::uint32_t rows)
{
    // Lengths are in bytes: 8 is the least, two row entries bounding one block. Each early return
    // leaves m_blocks at 0, so the filter reads as absent.
    if (!blockRows || !slices || blockRowsLength % 4 != 0 || blockRowsLength < 8 || sliceBytes == 0 ||
        sliceBytes % 8 != 0 || slicesLength % sliceBytes != 0)
        return;
    const std::uint64_t blocks = blockRowsLength / 4 - 1;
    const std::uint64_t sliceCount = slicesLength / sliceBytes;
    // Every block needs its bit in a slice, and the slice count must be a power of two for Hash to
    // index it; one slice would mean a shift by 32.
    if (blocks > UINT32_MAX || sliceBytes * 8ull < blocks || sliceCount < 2 || sliceCount > (1u << 24) ||
        (sliceCount & (sliceCount - 1)) != 0)
        return;
    // Rising from row 0 to the row count: a block never ends before it
    // starts, and no row is left out.
    if (blockRows[0] != 0 || blockRows[blocks] != rows)
        return;
    for (std::uint64_t b = 0; b < blocks; ++b)
        if (blockRows[b] >= blockRows[b + 1])
            return;
    // The sections are pointed to, not copied, so they must outlive the filter.
    m_blockRows = blockRows;
    m_slices = static_cast<const std::uint64_t*>(slices);
    m_blocks = static_cast<std::uint32_t>(blocks);
    m_sliceWords = sliceBytes / 8;
    m_hashBits = static_cast<unsigned>(__builtin_ctzll(sliceCount));
}

BlockFilter::Stretches BlockFilter::Candidates(std::string_view literal, std::uint32_t rows) const
{
    Stretches stretches;
    if (!Present() || literal.size() < kMinLiteral) {
        if (rows > 0)
            stretches.emplace_back(0, rows);
        return stretches;
    }
    std::vector<std::uint64_t> passing(m_sliceWords); // the first trigram's slice, then narrowed by each next one
    std::uint32_t trigram = 0;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        trigram = ((trigram << 8) | static_cast<unsigned char>(literal[i])) & 0xFFFFFFu;
        if (i + 1 < kMinLiteral)
            continue;
        // A literal of 5 bytes has 3 trigrams and so reads 3 slices.
        const std::uint64_t* slice = m_slices + std::size_t{Hash(trigram, m_hashBits)} * m_sliceWords;
        if (i + 1 == kMinLiteral)
            std::copy(slice, slice + m_sliceWords, passing.begin());
        else
            for (std::uint32_t w = 0; w < m_sliceWords; ++w)
                passing[w] &= slice[w];
    }
    for (std::uint32_t w = 0; w < m_sliceWords; ++w)
        for (std::uint64_t bits = passing[w]; bits != 0; bits &= bits - 1) {
            const std::uint32_t block = w * 64 + static_cast<std::uint32_t>(__builtin_ctzll(bits));
            // Bits past the last block are padding, and bits come out in rising order, so the rest
            // of the word can be skipped.
            if (block >= m_blocks)
                break;
            const std::uint32_t first = m_blockRows[block];
            const std::uint32_t last = m_blockRows[block + 1];
            // Neighbouring blocks join: rows 0 to 10 and 10 to 25 become one stretch, 0 to 25.
            if (!stretches.empty() && stretches.back().second == first)
                stretches.back().second = last;
            else
                stretches.emplace_back(first, last);
        }
    return stretches;
}
