#pragma once

#include "image/DepthFirstOrder.h"
#include "image/SearchImage.h"
#include "platform/PageAllocator.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Gathers rows and lays them out as a search image, in memory or in a file.
// Rows are numbered from 0 in the order they are added; a row names its
// parent by that number.
class SearchImageBuilder {
public:
    // A parent not (yet) among the rows.
    static constexpr std::uint32_t kNoRow = image_format::kNoRow;

    // `filterBlockBytes`: about how many bytes of folded names each block of
    // the image's filter covers; 0 makes an image without a filter.
    explicit SearchImageBuilder(std::uint32_t filterBlockBytes = BlockFilter::kDefaultBlockBytes)
        : m_filterBlockBytes(filterBlockBytes)
    {
    }

    // Adds a row and returns its number. `name` null stands for a NULL name,
    // which no search finds.
    std::uint32_t Add(std::int64_t id, std::uint32_t parent, const std::string_view* name, int type,
                      std::int64_t size, std::int64_t mdate);
    // Makes room for the rows of `like` and a few more, so that gathering as
    // many again does not grow (copy and map afresh) every array on the way.
    void ReserveLike(const SearchImage& like);
    // Sets a row's parent after the fact (for tables whose parents come after
    // their children).
    void SetParent(std::uint32_t row, std::uint32_t parent) { m_parents[row] = parent; }
    std::uint32_t RowCount() const { return static_cast<std::uint32_t>(m_ids.size()); }
    // False once the names outgrow what the image can address (4 GiB of
    // names or 4 billion rows); the image is then not made.
    bool Fits() const { return m_fits; }

    void SetBinding(const image_format::Binding& binding) { m_binding = binding; }
    const image_format::Binding& Binding() const { return m_binding; }

    // The image keeps each column's order ready (SortOrders.h), worked out
    // on up to `threads` threads when it is laid out, and its rows in
    // depth-first order (DepthFirstOrder.h): for an index's image, not for
    // the small ones of a search or an overlay, whose rows are few.
    void KeepOrders(unsigned threads) { m_orderThreads = std::max(threads, 1u); }

    // Adds a section of a kind the scan does not use (an overlay's).
    void AddExtra(image_format::SectionKind kind, std::uint32_t elementSize, std::string bytes)
    {
        m_extra.push_back({kind, elementSize, std::move(bytes)});
    }

    // The image, made in memory (without section sums: it never leaves the
    // process).
    Result<std::shared_ptr<const SearchImage>> Build();
    // Writes the image to `fd` from its start, with the sums of its sections.
    // False with errno set.
    bool Write(int fd);

private:
    struct Part {
        image_format::SectionKind kind;
        std::uint32_t elementSize;
        const void* data;
        std::uint64_t length;
    };
    std::vector<Part> Parts();
    image_format::Header MakeHeader(const std::vector<Part>& parts) const;

    PageVector<std::int64_t> m_ids;
    PageVector<std::uint32_t> m_parents;
    PageVector<std::int32_t> m_types;
    PageVector<std::int64_t> m_sizes;
    PageVector<std::int64_t> m_mdates;
    PageVector<std::uint8_t> m_flags;
    PageVector<std::uint32_t> m_nameOffsets{0};
    PageString m_names;
    PageVector<std::uint32_t> m_foldedOffsets{0};
    PageString m_folded;
    std::string m_foldedName; // one name folded, before it joins the rest
    std::uint32_t m_filterBlockBytes;
    BlockFilter::Layout m_filter;
    unsigned m_orderThreads = 0; // 0: no orders
    SortRanks m_ranks;
    DepthFirstOrder m_depthFirst;
    image_format::Binding m_binding{};
    struct Extra {
        image_format::SectionKind kind;
        std::uint32_t elementSize;
        std::string bytes;
    };
    std::vector<Extra> m_extra;
    bool m_fits = true;
};
