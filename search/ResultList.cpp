#include "search/ResultList.h"

#include "index/Schema.h"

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

Result<std::unique_ptr<ResultList>> ResultList::Narrowed(std::shared_ptr<const QueryEvaluator> query) const
{
    // Each image's rows are told in one go, with the query prepared for it once.
    std::vector<bool> taken(m_rows.size());
    for (const bool second : {false, true}) {
        const SearchImage* image = second ? m_second.get() : m_image.get();
        if (!image)
            continue;
        std::vector<std::size_t> positions;
        std::vector<std::uint32_t> rows;
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            if (((m_rows[i] & kSecondImage) && m_second) == second) {
                positions.push_back(i);
                rows.push_back(RowOf(i));
            }
        if (rows.empty())
            continue;
        auto takes = query->Takes(*image, rows);
        if (!takes)
            return takes.Failure();
        for (std::size_t k = 0; k < positions.size(); ++k)
            taken[positions[k]] = (*takes)[k];
    }
    std::vector<std::uint32_t> kept;
    for (std::size_t i = 0; i < m_rows.size(); ++i)
        if (taken[i])
            kept.push_back(m_rows[i]);
    auto narrowed = std::make_unique<ResultList>(m_image, std::move(kept), m_second);
    narrowed->SetQuery(std::move(query));
    return narrowed;
}
