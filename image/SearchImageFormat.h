#pragma once

#include <cstdint>

// The layout of a search image file. Everything is in the machine's own byte
// order: an image is a cache of one index on one machine, never shipped, and
// the magic tells a foreign byte order apart.
//
// A fixed header, then sections, each at a 64-byte boundary. The header lists
// the sections by kind, so that later kinds (rows changed since the image was
// made, precomputed sort orders) can be added without a new format: a reader
// passes over kinds it does not know, and a version bump is only needed when
// the meaning of a known kind changes.
namespace image_format {

constexpr char kMagic[8] = {'L', 'u', 'm', 'i', 'I', 'm', 'g', '\x01'};
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kMaxSections = 24;
constexpr std::uint64_t kAlignment = 64;

// A row without a parent row (a root, or a row whose parent is not in the
// table) and a row that cannot be found (no name) are marked here.
constexpr std::uint32_t kNoRow = 0xFFFFFFFFu;

enum SectionKind : std::uint32_t {
    kIds = 1,           // int64 per row: the table's id, rising (table order)
    kParents = 2,       // uint32 per row: the parent's row number, or kNoRow
    kTypes = 3,         // int32 per row
    kSizes = 4,         // int64 per row
    kMdates = 5,        // int64 per row
    kFlags = 6,         // uint8 per row, kFlag* below
    kNameOffsets = 7,   // uint32 per row and one more: where each stored name starts in kNames
    kNames = 8,         // the stored names, as the table holds them (a folder's full path)
    kFoldedOffsets = 9, // uint32 per row and one more: where each folded name starts in kFolded
    kFolded = 10,       // each row's own name case-folded, each followed by a NUL
    // Optional, together: a filter of the folded names' blocks (BlockFilter.h).
    // An image without them is scanned whole.
    kBlockRows = 11,   // uint32 per block and one more: the block's first row, then the row count
    kBlockSlices = 12, // one slice per trigram hash, elementSize bytes each: a bit per block
    // Only in an overlay (see ImageOverlay.h):
    kMaskedIds = 13,    // int64, rising: the ids whose rows in the base image no longer hold
    kOverlayBase = 14,  // one Binding: the image the overlay completes
    // Optional, together: each column's order kept ready (SortOrders.h), a
    // uint32 per row, the row's place in the column's rising order. An image
    // without them is sorted by comparing rows.
    kNameRanks = 15,
    kFolderRanks = 16,
    kSizeRanks = 17,
    kModifiedRanks = 18,
    // Optional: a SectionSumRecord for every other section the header lists,
    // each section's bytes summed by SectionSum (SectionSum.h). The header has
    // a checksum of its own, but the body has none without them: a flipped
    // byte in a name or a parent's row number would give wrong rows silently.
    // A reader that cares reads the whole image once to check them; an image
    // without them (written before they were) cannot be checked and is
    // trusted as it always was. Written last, after the sections it sums.
    kSectionSums = 19,
    // Optional, together: the rows in depth-first order (DepthFirstOrder.h),
    // so that the rows below a folder are one stretch of it. An image without
    // them finds a path's rows by telling every row.
    kDepthFirstRows = 20, // uint32 per place: the row there
    kSubtrees = 21,       // a SubtreeSpan per row
};
constexpr std::uint32_t kLastKnownKind = kSubtrees;

struct SectionSumRecord {
    std::uint32_t kind; // of the section summed
    std::uint32_t unused;
    std::uint64_t sum;
};

// Where a row and the rows below it lie in the depth-first order: places
// [place, end), the row itself first.
struct SubtreeSpan {
    std::uint32_t place;
    std::uint32_t end;
};

enum RowFlag : std::uint8_t {
    kFlagFindable = 1, // has a name and a parent row: a search may return it
    kFlagNullName = 2, // the table's name is NULL (shown as empty)
};

struct Section {
    std::uint32_t kind;
    std::uint32_t elementSize;
    std::uint64_t offset; // from the start of the file
    std::uint64_t length; // in bytes
};

// What ties an image to the one index file it was made from.
struct Binding {
    // A random number the indexing run writes into the index's header
    // (SQLite's user_version) when it writes the image; 0 for an index that
    // has none, which is then bound by the file itself (below).
    std::uint64_t stamp;
    // For an index without a stamp only: its device, inode, size and
    // modification time when the image was made.
    std::uint64_t device;
    std::uint64_t inode;
    std::uint64_t size;
    std::int64_t mtimeNs;
    // SQLite's file change counter (the header's bytes 24–27), which every
    // transaction that changes the file moves on: an index changed in place
    // since the image was made no longer matches it.
    std::uint32_t changeCounter;
    std::uint32_t unused;
};

struct Header {
    char magic[8];
    std::uint32_t version;
    std::uint32_t headerSize; // sizeof(Header)
    std::uint64_t fileSize;   // the whole image: a shorter file is truncated
    std::uint64_t rowCount;
    Binding binding;
    std::uint64_t reserved[4];
    std::uint32_t sectionCount;
    std::uint32_t checksum; // of the header with this field zero
    Section sections[kMaxSections];
};

// FNV-1a over the header bytes, the checksum field taken as zero.
std::uint32_t HeaderChecksum(const Header& header);

} // namespace image_format
