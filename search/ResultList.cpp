#include "search/ResultList.h"

#include "index/Schema.h"

#include <algorithm>

std::string_view ResultList::Folder(std::size_t i) const
{
    const SearchImage& image = ImageOf(i);
    const std::uint32_t parent = image.Parent(RowOf(i));
    return parent == image_format::kNoRow ? std::string_view() : image.StoredName(parent);
}

std::string ResultList::FullPath(std::size_t i) const
{
    const SearchImage& image = ImageOf(i);
    const std::uint32_t row = RowOf(i);
    if (image.Type(row) == schema::kFolderType || image.Parent(row) == image_format::kNoRow)
        return std::string(image.StoredName(row));
    const std::string_view folder = Folder(i);
    const std::string_view name = image.StoredName(row);
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    if (folder.empty() || folder.back() != '/')
        path += '/';
    path += name;
    return path;
}

std::vector<NamePattern::Span> ResultList::Highlights(std::size_t i) const
{
    return m_query ? m_query->Highlights(Name(i)) : std::vector<NamePattern::Span>();
}

std::unique_ptr<ResultList> ResultList::Sorted(SortColumn column, bool descending) const
{
    // The rows of the index's image, and those of the second one.
    std::vector<std::uint32_t> first, second;
    first.reserve(m_rows.size());
    for (const std::uint32_t row : m_rows)
        (m_second && (row & kSecondImage) ? second : first).push_back(m_second ? row & ~kSecondImage : row);

    const OrderColumns firstColumns = m_image ? m_image->Columns() : OrderColumns();
    const auto compare = [&](const OrderColumns& columns) {
        return [&columns, column, descending](std::uint32_t a, std::uint32_t b) {
            const int order = CompareRows(column, ValuesOf(columns, a), ValuesOf(columns, b));
            return descending ? order > 0 : order < 0;
        };
    };
    if (const std::uint32_t* ranks = m_image ? m_image->Ranks(column) : nullptr)
        SortByRank(first, ranks, m_image->RowCount(), descending);
    else
        std::sort(first.begin(), first.end(), compare(firstColumns));
    if (second.empty())
        return std::make_unique<ResultList>(*this, std::move(first));

    // Each row of the second image goes where its values place it among the
    // first's, found by halving.
    const OrderColumns secondColumns = m_second->Columns();
    std::sort(second.begin(), second.end(), compare(secondColumns));
    std::vector<std::uint32_t> merged;
    merged.reserve(m_rows.size());
    auto from = first.begin();
    for (const std::uint32_t row : second) {
        const RowValues values = ValuesOf(secondColumns, row);
        const auto at = std::upper_bound(from, first.end(), values, [&](const RowValues& v, std::uint32_t other) {
            const int order = CompareRows(column, v, ValuesOf(firstColumns, other));
            return descending ? order > 0 : order < 0;
        });
        merged.insert(merged.end(), from, at);
        merged.push_back(row | kSecondImage);
        from = at;
    }
    merged.insert(merged.end(), from, first.end());
    return std::make_unique<ResultList>(*this, std::move(merged));
}

ResultList::ResultList(const ResultList& rows, std::vector<std::uint32_t> order)
    : m_image(rows.m_image), m_second(rows.m_second), m_rows(std::move(order)), m_query(rows.m_query)
{
}
