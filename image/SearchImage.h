#pragma once

#include "image/BlockFilter.h"
#include "image/SearchImageFormat.h"
#include "image/SortOrders.h"
#include "platform/MappedFile.h"
#include "platform/Result.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A search image: what a name search needs of every row of an index, laid
// out for scanning (see SearchImageFormat.h). Read-only once made; shared by
// every result list that refers to its rows, so it lives as long as the last
// of them. Row numbers count from 0 in table order.
//
// The accessors never read outside the image, whatever its bytes say: the
// header and section table are checked when it is opened, and every offset
// read from a section is clamped to its section, so a damaged body can give
// wrong names but never a fault.
class SearchImage {
public:
    using Bytes = std::vector<std::uint64_t>; // 8-byte aligned storage for an image made in memory

    // Maps the image file at `path`. Fails when it is missing, cannot be read
    // (the system's reason), or is not a whole image of this format (Damaged).
    // A reader in a process that keeps images takes them from its ImageCache
    // instead, which maps each file once.
    static Result<std::shared_ptr<const SearchImage>> Open(const std::string& path);
    // The same for the file open at `fd`, which the image does not keep.
    static Result<std::shared_ptr<const SearchImage>> Map(int fd);
    // Takes over `size` bytes of an image made in memory.
    static Result<std::shared_ptr<const SearchImage>> FromBytes(Bytes bytes, std::size_t size);

    std::uint32_t RowCount() const { return m_rows; }
    const image_format::Binding& Binding() const { return m_header->binding; }
    std::size_t ByteSize() const { return m_size; }

    std::int64_t Id(std::uint32_t row) const { return m_ids[row]; }
    // The parent's row number, or image_format::kNoRow.
    std::uint32_t Parent(std::uint32_t row) const
    {
        const std::uint32_t parent = m_parents[row];
        return parent < m_rows ? parent : image_format::kNoRow;
    }
    int Type(std::uint32_t row) const { return m_types[row]; }
    std::int64_t Size(std::uint32_t row) const { return m_sizes[row]; }
    std::int64_t Mdate(std::uint32_t row) const { return m_mdates[row]; }
    bool Findable(std::uint32_t row) const { return (m_flags[row] & image_format::kFlagFindable) != 0; }

    // The name as the table holds it (a folder's full path).
    std::string_view StoredName(std::uint32_t row) const { return Slice(m_names, m_nameOffsets, row); }
    // What the row is called: a folder row's name after its last '/', a
    // root's mount path, a file's name.
    std::string_view OwnName(std::uint32_t row) const;
    // The case-folded own name that searches match.
    std::string_view FoldedName(std::uint32_t row) const
    {
        std::string_view folded = Slice(m_folded, m_foldedOffsets, row);
        if (!folded.empty() && folded.back() == '\0')
            folded.remove_suffix(1);
        return folded;
    }

    // Every folded name, each followed by a NUL, in row order; and where each
    // row's starts (RowCount() + 1 entries).
    std::string_view FoldedBlob() const { return m_folded; }
    // Every row's stored name, one after another.
    std::string_view StoredBlob() const { return m_names; }
    const std::uint32_t* FoldedOffsets() const { return m_foldedOffsets; }
    const std::uint8_t* Flags() const { return m_flags; }
    const std::int32_t* Types() const { return m_types; }
    // Each row's parent as stored: one beyond the rows stands for none.
    const std::uint32_t* Parents() const { return m_parents; }
    // The filter of the folded names' blocks; absent in an image made
    // without it (every block then passes).
    const BlockFilter& Filter() const { return m_filter; }

    // Each row's place in `column`'s order, or null for an image without
    // the orders kept ready.
    const std::uint32_t* Ranks(SortColumn column) const { return m_ranks[static_cast<std::size_t>(column)]; }
    // The image's rows as the orders read them.
    OrderColumns Columns() const;

    // The image keeps its rows in depth-first order (DepthFirstOrder.h).
    bool HasSubtrees() const { return m_subtrees != nullptr; }
    // The row at `place` of that order, or image_format::kNoRow.
    std::uint32_t DepthFirstRow(std::uint32_t place) const
    {
        const std::uint32_t row = place < m_rows ? m_depthFirstRows[place] : image_format::kNoRow;
        return row < m_rows ? row : image_format::kNoRow;
    }
    // Where `row` and the rows below it lie in that order, held within it.
    image_format::SubtreeSpan Subtree(std::uint32_t row) const
    {
        image_format::SubtreeSpan span = m_subtrees[row];
        span.place = std::min(span.place, m_rows);
        span.end = std::min(std::max(span.end, span.place), m_rows);
        return span;
    }

    // The bytes of a section of a kind the scan does not use (an overlay's),
    // empty when the image has none.
    std::string_view Extra(image_format::SectionKind kind) const
    {
        return kind < std::size(m_extra) ? m_extra[kind] : std::string_view();
    }

    // Whether every section's bytes are still those the writer summed (see
    // image_format::kSectionSums): reads the whole image, a few milliseconds
    // for one of a million rows, a few MiB at a time, leaving none of a
    // mapped image's pages in the process (the searches map the pages they
    // read). Damaged, naming the section, when one is not; done for an image
    // written without sums, which cannot be checked.
    Status Verify() const;
    // Verify() the first time it is asked of this image, and the same
    // answer afterwards without reading the image again: every reader that
    // shares the mapping (ImageCache) has it checked once. Thread-safe: a
    // second caller waits for the first one's answer.
    Status VerifyOnce() const;
    // The image carries the sums that Verify() checks.
    bool Verifiable() const { return !m_sums.empty(); }

    // Maps every page of `bytes` (a part of a mapped image) at once, the
    // first time only: a new process that scans a mapped image otherwise
    // stops at every few pages to have them mapped.
    void Prefault(std::string_view bytes) const;

private:
    SearchImage() = default;
    Status Validate(const void* data, std::size_t size);
    Status CheckSums() const;
    std::uint64_t SumOf(std::string_view bytes) const;
    // A row's bytes of `blob`; a damaged image's offsets are held within it.
    static std::string_view Slice(std::string_view blob, const std::uint32_t* offsets, std::uint32_t row)
    {
        const std::size_t begin = std::min<std::size_t>(offsets[row], blob.size());
        const std::size_t end = std::min<std::size_t>(std::max<std::size_t>(offsets[row + 1], begin), blob.size());
        return blob.substr(begin, end - begin);
    }

    std::variant<Bytes, MappedFile> m_storage;
    mutable std::atomic<int> m_prefaults{0};
    mutable std::once_flag m_verifyOnce;
    mutable Status m_verified;
    std::size_t m_size = 0;
    const image_format::Header* m_header = nullptr;
    std::uint32_t m_rows = 0;
    const std::int64_t* m_ids = nullptr;
    const std::uint32_t* m_parents = nullptr;
    const std::int32_t* m_types = nullptr;
    const std::int64_t* m_sizes = nullptr;
    const std::int64_t* m_mdates = nullptr;
    const std::uint8_t* m_flags = nullptr;
    const std::uint32_t* m_nameOffsets = nullptr;
    std::string_view m_names;
    const std::uint32_t* m_foldedOffsets = nullptr;
    std::string_view m_folded;
    BlockFilter m_filter;
    std::string_view m_extra[image_format::kOverlayBase + 1];
    const std::uint32_t* m_ranks[4] = {};
    const std::uint32_t* m_depthFirstRows = nullptr;
    const image_format::SubtreeSpan* m_subtrees = nullptr;
    std::string_view m_sums; // SectionSumRecords, empty when the image has none
};
