#include "search/ResultList.h"

#include "index/Schema.h"

#include <algorithm>
#include <thread>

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

Result<std::unique_ptr<ResultList>> ResultList::Narrowed(std::shared_ptr<const QueryEvaluator> query,
                                                          unsigned threads) const
{
    std::vector<char> taken(m_rows.size(), 0);
    const std::uint32_t mask = m_second ? kSecondImage : 0;
    const auto firstRows = static_cast<std::size_t>(
        std::count_if(m_rows.begin(), m_rows.end(), [mask](std::uint32_t row) { return (row & mask) == 0; }));
    // A list that holds a good share of its image is narrowed by scanning the
    // image for the query, as a search does, and keeping the rows the list
    // holds: the scan reads the names packed, in the blocks that can match,
    // where telling the rows one by one reads each scattered over the image.
    constexpr std::size_t kScanShare = 16;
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
    // stretch; a long list in stretches side by side.
    const auto mark = [&](std::size_t begin, std::size_t end) {
        Status marked;
        if (m_image && !scan)
            marked = query->Mark(*m_image, m_rows, begin, end, mask, 0, taken);
        if (marked && m_second)
            marked = query->Mark(*m_second, m_rows, begin, end, mask, kSecondImage, taken);
        return marked;
    };
    constexpr std::size_t kRowsPerThread = 32768;
    const std::size_t parts = std::clamp<std::size_t>(m_rows.size() / kRowsPerThread, 1, std::max(1u, threads));
    const std::size_t stretch = (m_rows.size() + parts - 1) / parts;
    std::vector<Status> marked(parts);
    if (!scan || m_second) {
        std::vector<std::jthread> helpers;
        for (std::size_t part = 1; part < parts; ++part)
            helpers.emplace_back([&, part] {
                marked[part] = mark(part * stretch, std::min(m_rows.size(), (part + 1) * stretch));
            });
        marked[0] = mark(0, std::min(m_rows.size(), stretch));
    }
    for (const Status& part : marked)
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
