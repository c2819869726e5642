#pragma once

#include "image/SearchImage.h"
#include "image/SortOrders.h"
#include "platform/Result.h"
#include "search/QueryEvaluator.h"
#include "search/ResultItem.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The rows one search found, in table order: references into the search
// image they came from (four bytes a row), which the list keeps alive, so a
// list stays valid for as long as it lives, whatever happens to the index
// and its image on disk.
class ResultList {
public:
    ResultList() = default;
    // A row number with this bit set is a row of the second image.
    static constexpr std::uint32_t kSecondImage = 0x80000000u;

    ResultList(std::shared_ptr<const SearchImage> image, std::vector<std::uint32_t> rows,
               std::shared_ptr<const SearchImage> second = nullptr)
        : m_image(std::move(image)), m_second(std::move(second)), m_rows(std::move(rows))
    {
    }

    // The rows of `rows`' images (and its query) in `order`: row numbers as
    // `rows` holds them.
    ResultList(const ResultList& rows, std::vector<std::uint32_t> order);

    std::size_t size() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }

    // The row's own name: a folder row's name after its last '/', a root
    // row's mount path, a file's name. Empty for a NULL name.
    std::string_view Name(std::size_t i) const { return ImageOf(i).OwnName(RowOf(i)); }
    // The own name case-folded, as searches match it.
    std::string_view FoldedName(std::size_t i) const { return ImageOf(i).FoldedName(RowOf(i)); }
    // The full path of the folder that holds the row ("" for a root row).
    std::string_view Folder(std::size_t i) const;
    // The row's own full path: a folder row's stored path, else its folder
    // and its name joined by one '/' ("/" and "etc" give "/etc").
    std::string FullPath(std::size_t i) const;
    int Type(std::size_t i) const { return ImageOf(i).Type(RowOf(i)); }
    std::int64_t Size(std::size_t i) const { return ImageOf(i).Size(RowOf(i)); }
    std::int64_t Mdate(std::size_t i) const { return ImageOf(i).Mdate(RowOf(i)); }

    ResultItem Item(std::size_t i) const { return {Name(i), Folder(i), Type(i), Size(i), Mdate(i)}; }

    // The query that found the rows, for what it matched in each name.
    void SetQuery(std::shared_ptr<const QueryEvaluator> query) { m_query = std::move(query); }
    // Where in the row's own name the query's words matched (bytes of Name(i)),
    // in order; empty for a list made without a query.
    std::vector<NamePattern::Span> Highlights(std::size_t i) const;

    // The same rows in `column`'s order (see SortOrders.h), rising or
    // falling. Rows of an image that keeps its orders are put in place by
    // their ranks; rows without one (changed since the image was made, or
    // from an image without orders) by comparing them.
    std::unique_ptr<ResultList> Sorted(SortColumn column, bool descending) const;
    // The rows of this list that `query` takes too, in their order, as a list
    // of the same images: a search narrowed to what this one found, which
    // reads only these rows (a long list on up to `threads` threads, or fewer
    // when no more can be had, with the same parts and rows). Fails
    // as a search of `query` would (BadQuery).
    //
    // `marked`, when given, is told of each stretch of this list once its
    // rows are told: (part, begin, end, taken), where taken[i] for i from
    // begin to end says whether the narrowed list keeps this list's row i.
    // It is called on the thread that told the stretch, whose part is below
    // `threads` (0 is taken as 1); each row is in one call. What reads the kept rows there
    // finds them at hand.
    using MarkedStretch =
        std::function<void(std::size_t part, std::size_t begin, std::size_t end, const std::vector<char>& taken)>;
    Result<std::unique_ptr<ResultList>> Narrowed(std::shared_ptr<const QueryEvaluator> query, unsigned threads = 1,
                                                 const MarkedStretch& marked = {}) const;

    // What the list holds, for those who measure it.
    std::size_t ByteSize() const { return sizeof *this + m_rows.capacity() * sizeof(std::uint32_t); }

private:
    // A list's rows come from one image, or (a search of an image with its
    // overlay) from two: the index's image and a small one of rows changed since.
    const SearchImage& ImageOf(std::size_t i) const
    {
        return (m_rows[i] & kSecondImage) && m_second ? *m_second : *m_image;
    }
    std::uint32_t RowOf(std::size_t i) const { return m_second ? m_rows[i] & ~kSecondImage : m_rows[i]; }

    std::shared_ptr<const SearchImage> m_image;
    std::shared_ptr<const SearchImage> m_second;
    std::vector<std::uint32_t> m_rows;
    std::shared_ptr<const QueryEvaluator> m_query;
};
