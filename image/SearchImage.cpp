#include "image/SearchImage.h"

#include "image/SectionSum.h"
#include "index/Schema.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace image_format {

std::uint32_t HeaderChecksum(const Header& header)
{
    Header copy;
    std::memcpy(&copy, &header, sizeof copy);
    copy.checksum = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&copy);
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < sizeof copy; ++i)
        hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

} // namespace image_format

using namespace image_format;

namespace {

// A mapped image is checked this many bytes at a time: few enough that
// checking never holds much of it, many enough that mapping and dropping
// each piece costs next to nothing (bench/VerifyBench.cpp).
constexpr std::size_t kCheckedPiece = std::size_t{4} << 20;

// The pages of the process's view that hold `bytes`.
struct Pages {
    void* first;
    std::size_t length;
};
Pages PagesOf(std::string_view bytes)
{
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto from = reinterpret_cast<std::uintptr_t>(bytes.data()) / page * page;
    const auto to = (reinterpret_cast<std::uintptr_t>(bytes.data() + bytes.size()) + page - 1) / page * page;
    return {reinterpret_cast<void*>(from), to - from};
}

// What a damaged section held, for the reason a damaged image gives.
std::string SectionName(std::uint32_t kind)
{
    static const char* const kNames[] = {
        nullptr, "ids", "parents", "types", "sizes", "modification times", "flags", "name offsets", "names",
        "folded name offsets", "folded names", "block filter's rows", "block filter", "masked ids", "overlay's base",
        "name order", "folder order", "size order", "modified order",
    };
    std::string number = "kind ";
    number += std::to_string(kind);
    if (kind >= std::size(kNames) || !kNames[kind])
        return number;
    // Appended piece by piece: GCC's -Wrestrict takes the chain of + for overlapping copies.
    std::string named = "'";
    named += kNames[kind];
    named += "' (";
    named += number;
    named += ')';
    return named;
}

} // namespace

Result<std::shared_ptr<const SearchImage>> SearchImage::Open(const std::string& path)
{
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.IsOpen())
        return Error::FromErrno(errno);
    return Map(fd.Get());
}

Result<std::shared_ptr<const SearchImage>> SearchImage::Map(int fd)
{
    MappedFile mapping;
    if (!mapping.Map(fd))
        return Error::FromErrno(errno);
    std::shared_ptr<SearchImage> image(new SearchImage);
    if (Status valid = image->Validate(mapping.Data(), mapping.Size()); !valid)
        return valid.Failure();
    image->m_storage = std::move(mapping); // the view stays where it was: a mapping does not move
    return std::shared_ptr<const SearchImage>(std::move(image));
}

Result<std::shared_ptr<const SearchImage>> SearchImage::FromBytes(Bytes bytes, std::size_t size)
{
    if (size > bytes.size() * sizeof(std::uint64_t))
        return Error("image larger than its storage", ErrorCode::Damaged);
    std::shared_ptr<SearchImage> image(new SearchImage);
    image->m_storage = std::move(bytes); // moving a vector keeps its buffer
    if (Status valid = image->Validate(std::get<Bytes>(image->m_storage).data(), size); !valid)
        return valid.Failure();
    return std::shared_ptr<const SearchImage>(std::move(image));
}

Status SearchImage::Validate(const void* data, std::size_t size)
{
    const auto damaged = [](const char* reason) { return Status(Error(reason, ErrorCode::Damaged)); };
    if (size < sizeof(Header))
        return damaged("the image is truncated");
    const auto* header = static_cast<const Header*>(data);
    if (std::memcmp(header->magic, kMagic, sizeof kMagic) != 0 || header->headerSize != sizeof(Header))
        return damaged("not a search image");
    if (header->version != kVersion)
        return damaged("a search image of another version");
    if (header->checksum != HeaderChecksum(*header))
        return damaged("the image's header is damaged");
    if (header->fileSize != size)
        return damaged("the image is truncated");
    if (header->rowCount >= kNoRow || header->sectionCount > kMaxSections)
        return damaged("the image's header is damaged");
    const std::uint64_t rows = header->rowCount;
    const auto* base = static_cast<const char*>(data);
    const char* found[kLastKnownKind + 1] = {};
    std::uint64_t lengths[kLastKnownKind + 1] = {};
    std::uint32_t elementSizes[kLastKnownKind + 1] = {};
    for (std::uint32_t i = 0; i < header->sectionCount; ++i) {
        const Section& section = header->sections[i];
        if (section.offset % kAlignment != 0 || section.offset > size || section.length > size - section.offset)
            return damaged("a section lies outside the image");
        if (section.kind <= kLastKnownKind) { // later kinds are for later readers
            found[section.kind] = base + section.offset;
            lengths[section.kind] = section.length;
            elementSizes[section.kind] = section.elementSize;
        }
    }
    const struct {
        SectionKind kind;
        std::uint64_t length;
    } expected[] = {
        {kIds, rows * 8}, {kParents, rows * 4}, {kTypes, rows * 4}, {kSizes, rows * 8}, {kMdates, rows * 8},
        {kFlags, rows}, {kNameOffsets, (rows + 1) * 4}, {kFoldedOffsets, (rows + 1) * 4},
    };
    for (const auto& e : expected)
        if (!found[e.kind] || lengths[e.kind] != e.length)
            return damaged("a section of the image is missing or of the wrong size");
    if (!found[kNames] || !found[kFolded])
        return damaged("a section of the image is missing or of the wrong size");
    m_size = size;
    m_header = header;
    m_rows = static_cast<std::uint32_t>(rows);
    m_ids = reinterpret_cast<const std::int64_t*>(found[kIds]);
    m_parents = reinterpret_cast<const std::uint32_t*>(found[kParents]);
    m_types = reinterpret_cast<const std::int32_t*>(found[kTypes]);
    m_sizes = reinterpret_cast<const std::int64_t*>(found[kSizes]);
    m_mdates = reinterpret_cast<const std::int64_t*>(found[kMdates]);
    m_flags = reinterpret_cast<const std::uint8_t*>(found[kFlags]);
    m_nameOffsets = reinterpret_cast<const std::uint32_t*>(found[kNameOffsets]);
    m_names = std::string_view(found[kNames], lengths[kNames]);
    m_foldedOffsets = reinterpret_cast<const std::uint32_t*>(found[kFoldedOffsets]);
    m_folded = std::string_view(found[kFolded], lengths[kFolded]);
    // A filter that does not agree with the rows is left unused: the names
    // are then scanned whole, which is slower but finds the same rows.
    m_filter = BlockFilter(reinterpret_cast<const std::uint32_t*>(found[kBlockRows]), lengths[kBlockRows],
                           found[kBlockSlices], lengths[kBlockSlices], elementSizes[kBlockSlices], m_rows);
    for (const SectionKind kind : {kMaskedIds, kOverlayBase})
        if (found[kind])
            m_extra[kind] = std::string_view(found[kind], lengths[kind]);
    if (found[kSectionSums])
        m_sums = std::string_view(found[kSectionSums], lengths[kSectionSums]);
    // Orders of another row count are left unused: the rows are then sorted
    // by comparing them, which is slower but gives the same order.
    const SectionKind rankKinds[] = {kNameRanks, kFolderRanks, kSizeRanks, kModifiedRanks};
    const bool ranked = std::all_of(std::begin(rankKinds), std::end(rankKinds),
                                    [&](SectionKind kind) { return found[kind] && lengths[kind] == rows * 4; });
    for (std::size_t column = 0; column < std::size(rankKinds); ++column)
        m_ranks[column] = ranked ? reinterpret_cast<const std::uint32_t*>(found[rankKinds[column]]) : nullptr;
    // So is a depth-first order of another row count: a path's rows are
    // then found by telling every row.
    if (found[kDepthFirstRows] && lengths[kDepthFirstRows] == rows * 4 && found[kSubtrees] &&
        lengths[kSubtrees] == rows * sizeof(SubtreeSpan)) {
        m_depthFirstRows = reinterpret_cast<const std::uint32_t*>(found[kDepthFirstRows]);
        m_subtrees = reinterpret_cast<const SubtreeSpan*>(found[kSubtrees]);
    }
    return {};
}

std::string_view SearchImage::OwnName(std::uint32_t row) const
{
    return schema::OwnName(StoredName(row), Type(row), Parent(row) == kNoRow);
}

void SearchImage::Prefault(std::string_view bytes) const
{
#ifdef MADV_POPULATE_READ
    // Each of the first searches' threads maps its own part; later searches
    // find the pages mapped. Advice only: where the kernel does not know it,
    // pages are mapped as they are read.
    if (!std::holds_alternative<MappedFile>(m_storage) || m_prefaults.load(std::memory_order_relaxed) > 64)
        return;
    m_prefaults.fetch_add(1, std::memory_order_relaxed);
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(bytes.data()) / page * page;
    const auto last = reinterpret_cast<std::uintptr_t>(bytes.data() + bytes.size());
    madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_READ);
#else
    (void)bytes;
#endif
}

// A piece of a mapped image is mapped at once, which costs less than a fault
// every few pages, summed, and its pages dropped from the process: they stay
// in the page cache, and a search maps again the few it reads. A mapping
// that is never written holds nothing of its own to lose by it (memory of
// the process's own would be lost: an image made in memory is only read).
std::uint64_t SearchImage::SumOf(std::string_view bytes) const
{
    if (!std::holds_alternative<MappedFile>(m_storage))
        return SectionSum(bytes);
    SectionSummer summer;
    for (std::size_t at = 0; at < bytes.size(); at += kCheckedPiece) {
        const std::string_view piece = bytes.substr(at, kCheckedPiece);
        const Pages pages = PagesOf(piece);
#ifdef MADV_POPULATE_READ
        madvise(pages.first, pages.length, MADV_POPULATE_READ);
#endif
        summer.Add(piece);
        madvise(pages.first, pages.length, MADV_DONTNEED);
    }
    return summer.Sum();
}

Status SearchImage::VerifyOnce() const
{
    std::call_once(m_verifyOnce, [this] { m_verified = Verify(); });
    return m_verified;
}

Status SearchImage::Verify() const
{
    const Status checked = CheckSums();
    // What the kernel mapped around the pieces as they were read goes too.
    if (std::holds_alternative<MappedFile>(m_storage)) {
        const Pages pages = PagesOf(std::string_view(reinterpret_cast<const char*>(m_header), m_size));
        madvise(pages.first, pages.length, MADV_DONTNEED);
    }
    return checked;
}

Status SearchImage::CheckSums() const
{
    if (m_sums.empty())
        return {};
    const auto damaged = [](const std::string& reason) { return Status(Error(reason, ErrorCode::Damaged)); };
    if (m_sums.size() % sizeof(SectionSumRecord) != 0)
        return damaged("the search image's section sums are damaged");
    const auto* base = reinterpret_cast<const char*>(m_header);
    std::size_t summed = 0;
    for (std::size_t at = 0; at < m_sums.size(); at += sizeof(SectionSumRecord)) {
        SectionSumRecord record;
        std::memcpy(&record, m_sums.data() + at, sizeof record);
        // Each record sums the one section of its kind; a record whose kind
        // is not listed (or listed twice) was damaged itself.
        const Section* section = nullptr;
        for (std::uint32_t i = 0; i < m_header->sectionCount; ++i) {
            if (m_header->sections[i].kind != record.kind)
                continue;
            if (section || record.kind == kSectionSums)
                return damaged("the search image's section sums are damaged");
            section = &m_header->sections[i];
        }
        if (!section)
            return damaged("the search image's section sums are damaged");
        const std::string_view bytes(base + section->offset, section->length);
        if (SumOf(bytes) != record.sum)
            return damaged("the search image's section " + SectionName(record.kind) + " is damaged");
        ++summed;
    }
    // Every section but the sums' own is summed: a section whose record is
    // missing would go unchecked.
    if (summed + 1 != m_header->sectionCount)
        return damaged("the search image's section sums are damaged");
    return {};
}

OrderColumns SearchImage::Columns() const
{
    OrderColumns columns;
    columns.rows = m_rows;
    columns.parents = m_parents;
    columns.types = m_types;
    columns.sizes = m_sizes;
    columns.mdates = m_mdates;
    columns.nameOffsets = m_nameOffsets;
    columns.names = m_names;
    columns.foldedOffsets = m_foldedOffsets;
    columns.folded = m_folded;
    return columns;
}
