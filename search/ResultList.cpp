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
