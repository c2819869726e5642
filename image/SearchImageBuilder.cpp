/*
 * Collects rows column by column and turns them into one image: a header, then sections that each
 * start on an alignment boundary. Adding only appends to the column arrays and name blobs; links
 * to parents, findable flags, filter, ranks and depth-first order are settled when the image is
 * laid out. Both ways out, a memory buffer and a file descriptor, share that layout step and the
 * header made from it, and only the file also gets section sums. Rows and parents must therefore
 * be complete before either is asked for.
 */
#include "image/SearchImageBuilder.h"

#include "image/SectionSum.h"
#include "index/Schema.h"
#include "query/CaseFold.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

using namespace image_format;

namespace {

// Rounds up to the next multiple of 64: 65 gives 128, while 128 stays 128.
std::uint64_t Aligned(std::uint64_t offset) { return (offset + kAlignment - 1) / kAlignment * kAlignment; }

// Loops because write may take fewer bytes than it is given. A length of 0 succeeds without
// looking at data, so an empty section may have a null pointer.
bool WriteAll(int fd, const void* data, std::uint64_t length)
{
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t put = write(fd, bytes, std::min<std::uint64_t>(length, 1u << 30));
        // A signal arrived before anything was written, so the same bytes are tried again.
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        length -= static_cast<std::uint64_t>(put);
    }
    return true;
}

} // namespace

std::uint32_t SearchImageBuilder::Add(std::int64_t id, std::uint32_t parent, const std::string_view* name, int type,
                                      std::int64_t size, std::int64_t mdate)
{
    const auto row = static_cast<std::uint32_t>(m_ids.size());
    m_ids.push_back(id);
    m_parents.push_back(parent);
    m_types.push_back(type);
    m_sizes.push_back(size);
    m_mdates.push_back(mdate);
    m_flags.push_back(name ? 0 : kFlagNullName);

    // A null name is stored as an empty one, so only kFlagNullName tells the two apart.
    const std::string_view stored = name ? *name : std::string_view();
    m_names.append(stored);
    // Searches match a folder on its own name, after its last '/'; a root
    // (no parent row) on its whole mount path. Whether a row has a parent row
    // is only known at the end, but a root's own name only matters for how
    // it shows: no search finds a row without a parent row.
    const std::string_view own = schema::OwnName(stored, type);
    m_foldedName.clear();
    AppendFolded(own, m_foldedName);
    m_folded.append(m_foldedName);
    m_folded.push_back('\0');
    // Checked before the sizes are narrowed to 32 bits below. Once false, m_fits stays false, and
    // Build and Write refuse, so wrapped offsets never reach an image.
    if (m_names.size() > UINT32_MAX || m_folded.size() > UINT32_MAX || row >= kNoRow - 1)
        m_fits = false;
    // Both offset arrays start with a 0, so row r spans offsets r to r + 1. Files "ab" and "c"
    // give name offsets 0, 2, 3 and, with the NULs, folded offsets 0, 3, 5.
    m_nameOffsets.push_back(static_cast<std::uint32_t>(m_names.size()));
    m_foldedOffsets.push_back(static_cast<std::uint32_t>(m_folded.size()));
    return row;
}

void SearchImageBuilder::ReserveLike(const SearchImage& like)
{
    // An eighth more: the next run finds a disk a little fuller, and growing
    // past the room made would copy every array once more.
    const auto more = [](std::size_t count) { return count + count / 8 + 1; };
    const std::size_t rows = more(like.RowCount());
    m_ids.reserve(rows);
    m_parents.reserve(rows);
    m_types.reserve(rows);
    m_sizes.reserve(rows);
    m_mdates.reserve(rows);
    m_flags.reserve(rows);
    m_nameOffsets.reserve(rows + 1);
    m_foldedOffsets.reserve(rows + 1);
    m_names.reserve(more(like.StoredBlob().size()));
    m_folded.reserve(more(like.FoldedBlob().size()));
}

// Lists the sections as pointers into the builder's own arrays, without copying, so the list holds
// only while the builder is left unchanged.
std::vector<SearchImageBuilder::Part> SearchImageBuilder::Parts()
{
    // A row can be found when it has a name and a parent row: the search's
    // meaning is a join of each row with its parent.
    const auto rows = static_cast<std::uint32_t>(m_ids.size());
    for (std::uint32_t row = 0; row < rows; ++row) {
        // This overwrites the link for good: with 3 rows, a parent of 5 becomes kNoRow and stays
        // so even if row 5 is added later.
        if (m_parents[row] >= rows)
            m_parents[row] = kNoRow;
        if (!(m_flags[row] & kFlagNullName) && m_parents[row] != kNoRow)
            m_flags[row] |= kFlagFindable;
        else
            m_flags[row] &= static_cast<std::uint8_t>(~kFlagFindable);
    }
    // Made again only when rows were added since it was last made.
    if (m_filterBlockBytes != 0 && (m_filter.blockRows.empty() || m_filter.blockRows.back() != rows))
        m_filter = BlockFilter::Build(std::string_view(m_folded), m_foldedOffsets.data(), rows, m_filterBlockBytes);
    std::vector<Part> parts = {
        {kIds, 8, m_ids.data(), m_ids.size() * 8ull},
        {kParents, 4, m_parents.data(), m_parents.size() * 4ull},
        {kTypes, 4, m_types.data(), m_types.size() * 4ull},
        {kSizes, 8, m_sizes.data(), m_sizes.size() * 8ull},
        {kMdates, 8, m_mdates.data(), m_mdates.size() * 8ull},
        {kFlags, 1, m_flags.data(), m_flags.size()},
        {kNameOffsets, 4, m_nameOffsets.data(), m_nameOffsets.size() * 4ull},
        {kNames, 1, m_names.data(), m_names.size()},
        {kFoldedOffsets, 4, m_foldedOffsets.data(), m_foldedOffsets.size() * 4ull},
        {kFolded, 1, m_folded.data(), m_folded.size()},
    };
    if (m_filterBlockBytes != 0 && !m_filter.blockRows.empty()) {
        parts.push_back({kBlockRows, 4, m_filter.blockRows.data(), m_filter.blockRows.size() * 4ull});
        // One element is a whole slice, so a slice of 3 words is listed with an element size of 24
        // bytes.
        parts.push_back({kBlockSlices, m_filter.sliceWords * 8, m_filter.slices.data(), m_filter.slices.size() * 8ull});
    }
    if (m_orderThreads != 0) {
        // Ranks are kept from one layout to the next while the row count is the same, so SetParent
        // calls belong before the first layout.
        if (m_ranks.name.size() != rows) {
            OrderColumns columns;
            columns.rows = rows;
            columns.parents = m_parents.data();
            columns.types = m_types.data();
            columns.sizes = m_sizes.data();
            columns.mdates = m_mdates.data();
            columns.nameOffsets = m_nameOffsets.data();
            columns.names = std::string_view(m_names.data(), m_names.size());
            columns.foldedOffsets = m_foldedOffsets.data();
            columns.folded = std::string_view(m_folded.data(), m_folded.size());
            m_ranks = ComputeSortRanks(columns, m_orderThreads);
        }
        parts.push_back({kNameRanks, 4, m_ranks.name.data(), m_ranks.name.size() * 4ull});
        parts.push_back({kFolderRanks, 4, m_ranks.folder.data(), m_ranks.folder.size() * 4ull});
        parts.push_back({kSizeRanks, 4, m_ranks.size.data(), m_ranks.size.size() * 4ull});
        parts.push_back({kModifiedRanks, 4, m_ranks.modified.data(), m_ranks.modified.size() * 4ull});
        if (m_depthFirst.rows.size() != rows)
            m_depthFirst = ComputeDepthFirstOrder(m_parents.data(), m_types.data(), rows);
        // An order that does not cover every row is left out, which readers allow for as both
        // sections are optional.
        if (m_depthFirst.rows.size() == rows) {
            parts.push_back({kDepthFirstRows, 4, m_depthFirst.rows.data(), m_depthFirst.rows.size() * 4ull});
            parts.push_back({kSubtrees, sizeof(SubtreeSpan), m_depthFirst.subtrees.data(),
                             m_depthFirst.subtrees.size() * sizeof(SubtreeSpan)});
        }
    }
    for (const Extra& extra : m_extra)
        parts.push_back({extra.kind, extra.elementSize, extra.bytes.data(), extra.bytes.size()});
    return parts;
}

// The section table has 24 entries. The builder's own sections take at most 19, the sums included,
// which leaves room for five extras.
Header SearchImageBuilder::MakeHeader(const std::vector<Part>& parts) const
{
    Header header;
    // Clears the reserved fields, unused table entries and the checksum field too, so that the
    // checksum is worked out over known bytes.
    std::memset(&header, 0, sizeof header);
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.version = kVersion;
    header.headerSize = sizeof(Header);
    header.rowCount = m_ids.size();
    header.binding = m_binding;
    header.sectionCount = static_cast<std::uint32_t>(parts.size());
    // The header is 696 bytes, so the first section starts at 704. With 3 rows the ids end at 728
    // and the parents start at 768.
    std::uint64_t offset = Aligned(sizeof(Header));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        header.sections[i] = {parts[i].kind, parts[i].elementSize, offset, parts[i].length};
        offset = Aligned(offset + parts[i].length);
    }
    header.fileSize = offset;
    // Must come last, since the sum covers every field set above.
    header.checksum = HeaderChecksum(header);
    return header;
}

Result<std::shared_ptr<const SearchImage>> SearchImageBuilder::Build()
{
    if (!m_fits)
        return Error("the rows are too many for a search image");
    const std::vector<Part> parts = Parts();
    const Header header = MakeHeader(parts);
    // The zero fill also provides the padding between sections, which Write has to put out itself.
    SearchImage::Bytes bytes((header.fileSize + 7) / 8, 0);
    char* base = reinterpret_cast<char*>(bytes.data());
    std::memcpy(base, &header, sizeof header);
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (parts[i].length)
            std::memcpy(base + header.sections[i].offset, parts[i].data, parts[i].length);
    return SearchImage::FromBytes(std::move(bytes), header.fileSize);
}

bool SearchImageBuilder::Write(int fd)
{
    if (!m_fits) {
        // No system call has failed here, so errno is set by hand to keep the promise made to
        // callers.
        errno = EFBIG;
        return false;
    }
    std::vector<Part> parts = Parts();
    // Summed from memory as they are about to be written, and listed last:
    // a reader checks the file against them without a writer's second pass.
    std::vector<SectionSumRecord> sums;
    sums.reserve(parts.size());
    for (const Part& part : parts)
        sums.push_back({part.kind, 0, SectionSum(std::string_view(static_cast<const char*>(part.data), part.length))});
    // The new part points into sums, which must stay alive and unchanged until the last write.
    parts.push_back({kSectionSums, sizeof(SectionSumRecord), sums.data(), sums.size() * sizeof(SectionSumRecord)});
    const Header header = MakeHeader(parts);
    static const char kPadding[kAlignment] = {};
    // Needs a descriptor that can seek. A failure from here on leaves the file partly written.
    if (lseek(fd, 0, SEEK_SET) != 0 || !WriteAll(fd, &header, sizeof header))
        return false;
    std::uint64_t at = sizeof header;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The gap before a section is always shorter than 64 bytes, so kPadding covers it: 8 zeros
        // after the header, for instance.
        if (!WriteAll(fd, kPadding, header.sections[i].offset - at) || !WriteAll(fd, parts[i].data, parts[i].length))
            return false;
        at = header.sections[i].offset + parts[i].length;
    }
    // Pads the last section to the size the header states, then cuts off what a longer earlier
    // file left behind. Nothing is synced to disk here.
    return WriteAll(fd, kPadding, header.fileSize - at) && ftruncate(fd, static_cast<off_t>(header.fileSize)) == 0;
}
