/*
 * Sorts files into search categories by the extension of their name, with the execute permission
 * as a second clue. A table filled once at construction maps lower-case extensions to category
 * codes, and lookups only read it. What the table doesn't know comes out as FILETYPE_OTHER, the
 * one code that the mode rule may turn into a program. A separate mapping gives the category that
 * each search tab stands for.
 */
#include "indexer/FileType.h"

#include <array>
#include <cstddef>
#include <sys/stat.h>
#include <utility>

// A name without a dot is returned whole, so a file called just "zip" yields "zip"; "a.tar.gz"
// yields "gz", and "a." an empty view. The result points into `name` and lives no longer than its
// characters.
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

// A mode of 0, meaning unknown, fails S_ISREG and leaves the type alone. The same test keeps out
// folders, whose execute bits mean search permission.
int ApplyModeRule(int type, unsigned mode)
{
    if (type == FILETYPE_OTHER && S_ISREG(mode) && (mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0)
        return FILETYPE_PROGRAM;
    return type;
}

namespace {

// Longer than every extension in the table: a longer one is in no category.
constexpr std::size_t kLongestExtension = 8;

} // namespace

ExtensionTypes::ExtensionTypes()
{
    // The first 26 are the table older indexes were written with; their codes
    // never change, so an index keeps its meaning.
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
        // The formats of today's Linux desktops.
        {"odt", FILETYPE_DOCUMENT}, {"ods", FILETYPE_DOCUMENT}, {"odp", FILETYPE_DOCUMENT},
        {"docx", FILETYPE_DOCUMENT}, {"xlsx", FILETYPE_DOCUMENT}, {"pptx", FILETYPE_DOCUMENT},
        {"md", FILETYPE_DOCUMENT},  {"rtf", FILETYPE_DOCUMENT}, {"epub", FILETYPE_DOCUMENT},
        {"webp", FILETYPE_IMAGE},   {"svg", FILETYPE_IMAGE},    {"heic", FILETYPE_IMAGE},
        {"tif", FILETYPE_IMAGE},    {"tiff", FILETYPE_IMAGE},   {"raw", FILETYPE_IMAGE},
        {"flac", FILETYPE_MUSIC},   {"opus", FILETYPE_MUSIC},   {"m4a", FILETYPE_MUSIC},
        {"aac", FILETYPE_MUSIC},
        {"xz", FILETYPE_ARCHIVE},   {"zst", FILETYPE_ARCHIVE},  {"7z", FILETYPE_ARCHIVE},
        {"deb", FILETYPE_ARCHIVE},  {"rpm", FILETYPE_ARCHIVE},
        {"sh", FILETYPE_PROGRAM},   {"appimage", FILETYPE_PROGRAM}, {"desktop", FILETYPE_PROGRAM},
        {"run", FILETYPE_PROGRAM},
    };
    // Sized before the inserts, with at least two buckets per entry, so that filling the table
    // never rehashes.
    m_types.rehash(2 * std::size(kTable));
    for (const auto& [extension, type] : kTable)
        m_types.emplace(extension, type);
}

int ExtensionTypes::Lookup(std::string_view extension) const
{
    // The length test also keeps the loop below within `lower`: "appimage" fills its eight bytes
    // exactly.
    if (extension.empty() || extension.size() > kLongestExtension)
        return FILETYPE_OTHER;
    char lower[kLongestExtension];
    for (std::size_t i = 0; i < extension.size(); ++i) {
        const char c = extension[i];
        // Only ASCII letters are folded, whatever the locale: "JPG" finds "jpg", and UTF-8 bytes
        // pass unchanged.
        lower[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const auto found = m_types.find(std::string_view(lower, extension.size()));
    return found == m_types.end() ? FILETYPE_OTHER : found->second;
}
