#include "indexer/FileType.h"

#include <gtest/gtest.h>

namespace {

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

TEST(FileType, TableGivesTheCodeOfEachName)
{
    const ExtensionTypes types;
    EXPECT_EQ(types.Size(), 26u);
    const struct {
        const char* name;
        int type;
    } cases[] = {
        {"report.pdf", FILETYPE_DOCUMENT}, {"index.html", FILETYPE_DOCUMENT}, {".ps", FILETYPE_DOCUMENT},
        {"photo.jpeg", FILETYPE_IMAGE},    {"icon.ico", FILETYPE_IMAGE},      {"backup.tar.gz", FILETYPE_ARCHIVE},
        {"zip", FILETYPE_ARCHIVE},         {"song.ogg", FILETYPE_MUSIC},      {"setup.exe", FILETYPE_PROGRAM},
        {"exe", FILETYPE_PROGRAM},         {"run.vbs", FILETYPE_PROGRAM},     {"PHOTO.JPG", FILETYPE_OTHER},
        {"README", FILETYPE_OTHER},        {"name.", FILETYPE_OTHER},         {"page.htm", FILETYPE_OTHER},
        {"archive.tar.", FILETYPE_OTHER},  {"x.Txt", FILETYPE_OTHER},
    };
    for (const auto& c : cases)
        EXPECT_EQ(types.Lookup(GetExtension(c.name)), c.type) << c.name;
}

TEST(FileType, TabsMapToSearchCategories)
{
    const int expected[][2] = {{0, 0}, {1, 1}, {2, 5}, {3, 2}, {4, 4}, {5, 3}, {-1, 0}, {6, 0}, {100, 0}};
    for (const auto& [tab, category] : expected)
        EXPECT_EQ(SearchCategoryOfTab(tab), category) << "tab " << tab;
}

} // namespace
