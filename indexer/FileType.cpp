#include "indexer/FileType.h"

#include <array>
#include <utility>

std::string_view GetExtension(std::string_view name)
{
    const std::string_view::size_type dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

int SearchCategoryOfTab(int tabIndex)
{
    static constexpr std::array<int, 6> kCategoryOfTab = {
        0, FILETYPE_DOCUMENT, FILETYPE_PROGRAM, FILETYPE_IMAGE, FILETYPE_MUSIC, FILETYPE_ARCHIVE,
    };
    if (tabIndex < 0 || tabIndex >= static_cast<int>(kCategoryOfTab.size()))
        return 0;
    return kCategoryOfTab[static_cast<std::size_t>(tabIndex)];
}

ExtensionTypes::ExtensionTypes()
{
    static constexpr std::pair<const char*, int> kTable[] = {
        {"txt", FILETYPE_DOCUMENT}, {"doc", FILETYPE_DOCUMENT}, {"xls", FILETYPE_DOCUMENT},
        {"pdf", FILETYPE_DOCUMENT}, {"ppt", FILETYPE_DOCUMENT}, {"ps", FILETYPE_DOCUMENT},
        {"html", FILETYPE_DOCUMENT},
        {"jpg", FILETYPE_IMAGE},    {"jpeg", FILETYPE_IMAGE},   {"gif", FILETYPE_IMAGE},
        {"bmp", FILETYPE_IMAGE},    {"png", FILETYPE_IMAGE},    {"ico", FILETYPE_IMAGE},
        {"mp3", FILETYPE_MUSIC},    {"wav", FILETYPE_MUSIC},    {"ogg", FILETYPE_MUSIC},
        {"zip", FILETYPE_ARCHIVE},  {"rar", FILETYPE_ARCHIVE},  {"tar", FILETYPE_ARCHIVE},
        {"gz", FILETYPE_ARCHIVE},   {"bz2", FILETYPE_ARCHIVE},  {"tgz", FILETYPE_ARCHIVE},
        {"exe", FILETYPE_PROGRAM},  {"bat", FILETYPE_PROGRAM},  {"com", FILETYPE_PROGRAM},
        {"vbs", FILETYPE_PROGRAM},
    };
    m_types.rehash(41);
    for (const auto& [extension, type] : kTable)
        m_types.emplace(extension, type);
}

int ExtensionTypes::Lookup(std::string_view extension) const
{
    const auto found = m_types.find(extension);
    return found == m_types.end() ? FILETYPE_OTHER : found->second;
}
