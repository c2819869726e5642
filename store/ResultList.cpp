/*
 * Derives folders and full paths from the image's rows: a row's folder is its parent's stored
 * name, and only a non-folder row with a parent needs a joined path.
 */
#include "store/ResultList.h"

namespace {

constexpr int kFolderType = 0;

} // namespace

std::string_view ResultList::Folder(std::size_t i) const
{
    const std::uint32_t parent = m_image->Parent(m_rows[i]);
    return parent == image_format::kNoRow ? std::string_view() : m_image->StoredName(parent);
}

std::string ResultList::FullPath(std::size_t i) const
{
    const std::uint32_t row = m_rows[i];
    if (m_image->Type(row) == kFolderType || m_image->Parent(row) == image_format::kNoRow)
        return std::string(m_image->StoredName(row));
    const std::string_view folder = Folder(i);
    const std::string_view name = m_image->StoredName(row);
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    // An empty folder name must be tested first, as back() needs a character.
    if (folder.empty() || folder.back() != '/')
        path += '/';
    path += name;
    return path;
}
