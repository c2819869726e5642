#include "search/ResultList.h"

#include "index/Schema.h"
#include "platform/ForkJoin.h"

#include <algorithm>
#include <optional>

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
    const OrderColumns firstColumns = m_image ? m_image->Columns() : OrderColumns();
    const auto compare = [&](const OrderColumns& columns) {
        return [&columns, column, descending](std::uint32_t a, std::uint32_t b) {
            const int order = CompareRows(column, ValuesOf(columns, a), ValuesOf(columns, b));
            return descending ? order > 0 : order < 0;
        };
    };
    const std::uint32_t* ranks = m_image ? m_image->Ranks(column) : nullptr;
    if (!m_second && ranks)
        return std::make_unique<ResultList>(*this, SortByRank(m_rows, ranks, m_image->RowCount(), descending));

    // The rows of the index's image, and those of the second one.
    std::vector<std::uint32_t> first, second;
    first.reserve(m_rows.size());
    for (const std::uint32_t row : m_rows)
        (m_second && (row & kSecondImage) ? second : first).push_back(m_second ? row & ~kSecondImage : row);
    if (ranks)
        first = SortByRank(first, ranks, m_image->RowCount(), descending);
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

Result<std::unique_ptr<ResultList>> ResultList::Narrowed(std::shared_ptr<const QueryEvaluator> query,
                                                          unsigned threads, const MarkedStretch& marked) const
{
    std::vector<char> taken(m_rows.size(), 0);
    const std::uint32_t mask = m_second ? kSecondImage : 0;
    const auto firstRows = static_cast<std::size_t>(
        std::count_if(m_rows.begin(), m_rows.end(), [mask](std::uint32_t row) { return (row & mask) == 0; }));
    // A list that holds a good share of its image (a quarter or more) is
    // narrowed by scanning the image for the query, as a search does, and
    // keeping the rows the list holds: the scan reads the names packed, in
    // the blocks that can match, where telling the rows one by one reads each
    // scattered over the image. A smaller list costs less told row by row
    // than the whole image scanned.
    constexpr std::size_t kScanShare = 4;
    const bool scan = m_image && firstRows > 0 && firstRows >= m_image->RowCount() / kScanShare;
    if (scan) {
        const auto found = query->Rows(*m_image, threads);
        if (!found)
            return found.Failure();
        std::vector<bool> holds(m_image->RowCount());
        for (const std::uint32_t row : *found)
            holds[row] = true;
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            if ((m_rows[i] & mask) == 0)
                taken[i] = holds[m_rows[i] & ~mask];
    }
    // The rest row by row, with the query prepared for each image once per
    // part; a long list in parts side by side, each told a stretch at a time
    // so that `marked` finds the stretch's names still at hand.
    constexpr std::size_t kStretch = 4096;
    const auto mark = [&](std::size_t part, std::size_t begin, std::size_t end) {
        std::optional<QueryEvaluator::Marker> first;
        std::optional<QueryEvaluator::Marker> second;
        if (m_image && !scan)
            first.emplace(*query, *m_image);
        if (m_second)
            second.emplace(*query, *m_second);
        for (std::size_t from = begin; from < end; from += kStretch) {
            const std::size_t to = std::min(end, from + kStretch);
            Status told;
            if (first)
                told = first->Mark(m_rows, from, to, mask, 0, taken);
            if (told && second)
                told = second->Mark(m_rows, from, to, mask, kSecondImage, taken);
            if (!told)
                return told;
            if (marked)
                marked(part, from, to, taken);
        }
        return Status::Done();
    };
    constexpr std::size_t kRowsPerThread = 32768;
    const StretchPlan plan(m_rows.size(), threads, kRowsPerThread);
    std::vector<Status> told(plan.Count());
    if (!scan || m_second || marked)
        SpreadOverThreads(plan, [&](std::size_t part, std::size_t begin, std::size_t end) {
            told[part] = mark(part, begin, end);
        });
    for (const Status& part : told)
        if (!part)
            return part.Failure();
    std::vector<std::uint32_t> kept;
    kept.reserve(static_cast<std::size_t>(std::count(taken.begin(), taken.end(), 1)));
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (taken[i])
            kept.push_back(m_rows[i]);
    auto narrowed = std::make_unique<ResultList>(m_image, std::move(kept), m_second);
    narrowed->SetQuery(std::move(query));
    return narrowed;
}
