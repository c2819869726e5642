/*
 * Pins how a file name and mode become a type code, and how a tab number becomes a search
 * category. GetExtension cuts the name, ExtensionTypes::Lookup finds the code for that piece, and
 * TypeOf adds the execute bit to the decision. Each test walks a table of cases and prints the
 * failing input, so a new rule is covered by adding a row.
 */
#include "indexer/FileType.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The text is cut without regard to slashes, so a dot in a folder name counts: "/my.docs/readme"
// gives "docs/readme". With no dot the whole name comes back, and with a final dot an empty
// string.
TEST(FileType, ExtensionIsWhatFollowsTheLastDot)
{
    const struct {
        const char* name;
        const char* extension;
    } cases[] = {
        {"report.pdf", "pdf"}, {"backup.tar.gz", "gz"}, {"README", "README"},
        {"trailing.", ""},     {".ps", "ps"},           {"/my.docs/readme", "docs/readme"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetExtension(c.name), c.extension) << c.name;
}

// Lookup gets whatever GetExtension returns, so a bare "zip" is an archive, just as "a.zip" is. A
// match must cover the whole extension: "appimages" and "jpg" followed by a non-ASCII letter both
// fall to FILETYPE_OTHER.
TEST(FileType, TableGivesTheCodeOfEachNameInAnyCase)
{
    const ExtensionTypes types;
    const struct {
        const char* name;
        int type;
    } cases[] = {
        // The table older indexes were written with keeps every code.
        {"a.txt", FILETYPE_DOCUMENT}, {"a.doc", FILETYPE_DOCUMENT}, {"a.xls", FILETYPE_DOCUMENT},
        {"a.pdf", FILETYPE_DOCUMENT}, {"a.ppt", FILETYPE_DOCUMENT}, {"a.ps", FILETYPE_DOCUMENT},
        {"a.html", FILETYPE_DOCUMENT}, {"a.jpg", FILETYPE_IMAGE},   {"a.jpeg", FILETYPE_IMAGE},
        {"a.gif", FILETYPE_IMAGE},    {"a.bmp", FILETYPE_IMAGE},    {"a.png", FILETYPE_IMAGE},
        {"a.ico", FILETYPE_IMAGE},    {"a.mp3", FILETYPE_MUSIC},    {"a.wav", FILETYPE_MUSIC},
        {"a.ogg", FILETYPE_MUSIC},    {"a.zip", FILETYPE_ARCHIVE},  {"a.rar", FILETYPE_ARCHIVE},
        {"a.tar", FILETYPE_ARCHIVE},  {"a.gz", FILETYPE_ARCHIVE},   {"a.bz2", FILETYPE_ARCHIVE},
        {"a.tgz", FILETYPE_ARCHIVE},  {"a.exe", FILETYPE_PROGRAM},  {"a.bat", FILETYPE_PROGRAM},
        {"a.com", FILETYPE_PROGRAM},  {"a.vbs", FILETYPE_PROGRAM},
        // The formats of Linux desktops.
        {"a.odt", FILETYPE_DOCUMENT}, {"a.ods", FILETYPE_DOCUMENT}, {"a.odp", FILETYPE_DOCUMENT},
        {"a.docx", FILETYPE_DOCUMENT}, {"a.xlsx", FILETYPE_DOCUMENT}, {"a.pptx", FILETYPE_DOCUMENT},
        {"a.md", FILETYPE_DOCUMENT},  {"a.rtf", FILETYPE_DOCUMENT}, {"a.epub", FILETYPE_DOCUMENT},
        {"a.webp", FILETYPE_IMAGE},   {"a.svg", FILETYPE_IMAGE},    {"a.heic", FILETYPE_IMAGE},
        {"a.tif", FILETYPE_IMAGE},    {"a.tiff", FILETYPE_IMAGE},   {"a.raw", FILETYPE_IMAGE},
        {"a.flac", FILETYPE_MUSIC},   {"a.opus", FILETYPE_MUSIC},   {"a.m4a", FILETYPE_MUSIC},
        {"a.aac", FILETYPE_MUSIC},    {"a.xz", FILETYPE_ARCHIVE},   {"a.zst", FILETYPE_ARCHIVE},
        {"a.7z", FILETYPE_ARCHIVE},   {"a.deb", FILETYPE_ARCHIVE},  {"a.rpm", FILETYPE_ARCHIVE},
        {"a.sh", FILETYPE_PROGRAM},   {"a.AppImage", FILETYPE_PROGRAM}, {"a.desktop", FILETYPE_PROGRAM},
        {"a.run", FILETYPE_PROGRAM},
        // Case, and names the table does not know.
        {"PHOTO.JPG", FILETYPE_IMAGE}, {"x.Txt", FILETYPE_DOCUMENT}, {"B.TAR.GZ", FILETYPE_ARCHIVE},
        {"zip", FILETYPE_ARCHIVE},    {".ps", FILETYPE_DOCUMENT},  {"README", FILETYPE_OTHER},
        {"name.", FILETYPE_OTHER},    {"page.htm", FILETYPE_OTHER}, {"archive.tar.", FILETYPE_OTHER},
        {"a.appimages", FILETYPE_OTHER}, {"a.jpg\xc3\x89", FILETYPE_OTHER}, {"a.\xc3\x89", FILETYPE_OTHER},
    };
    for (const auto& c : cases)
        EXPECT_EQ(types.Lookup(GetExtension(c.name)), c.type) << c.name;
    // The first two groups above name 26 and 28 distinct extensions, 54 together, so an entry
    // added to the table without a case here fails this check.
    EXPECT_EQ(types.Size(), 54u) << "one entry per extension";
}

TEST(FileType, ExecuteBitMakesAProgramOfARegularFileInNoOtherCategory)
{
    const ExtensionTypes types;
    const struct {
        const char* name;
        unsigned mode;
        int type;
    } cases[] = {
        {"build", S_IFREG | 0755, FILETYPE_PROGRAM}, {"tool.bin", S_IFREG | 0001, FILETYPE_PROGRAM},
        {"build", S_IFREG | 0644, FILETYPE_OTHER},   {"notes.txt", S_IFREG | 0755, FILETYPE_DOCUMENT},
        {"song.ogg", S_IFREG | 0755, FILETYPE_MUSIC}, {"run.sh", S_IFREG | 0644, FILETYPE_PROGRAM},
        {"link", S_IFLNK | 0777, FILETYPE_OTHER},    {"fifo", S_IFIFO | 0777, FILETYPE_OTHER},
        {"build", 0, FILETYPE_OTHER}, // mode unknown
    };
    for (const auto& c : cases)
        EXPECT_EQ(types.TypeOf(c.name, c.mode), c.type) << c.name << " " << std::oct << c.mode;
}

// Tab order differs from category numbering: tabs 2, 3 and 5 map to 5, 2 and 3. Tabs outside 0 to
// 5, negative ones included, fall back to category 0.
TEST(FileType, TabsMapToSearchCategories)
{
    const int expected[][2] = {{0, 0}, {1, 1}, {2, 5}, {3, 2}, {4, 4}, {5, 3}, {-1, 0}, {6, 0}, {100, 0}};
    for (const auto& [tab, category] : expected)
        EXPECT_EQ(SearchCategoryOfTab(tab), category) << "tab " << tab;
}

} // namespace
