#include "indexer/FileType.h"
#include "search/CaseFold.h"
#include "search/PathLiteral.h"
#include "search/SearchImageBuilder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// A tree of folders named from a few pieces, some of them placed before
// their parents, with files in them: every row's whole path spelled out,
// and the same rows as an image with a filter of small blocks and as one
// without a filter.
class PathTree {
public:
    PathTree()
    {
        static const char* const kPieces[] = {"src", "Main", "vendor", "Vendor", "2020", "ß", "x", "a b", "É", "é", "."};
        std::mt19937 random(1215);
        const auto name = [&] {
            std::string made;
            for (int p = 0, count = 1 + static_cast<int>(random() % 3); p < count; ++p)
                made += kPieces[random() % std::size(kPieces)];
            return made;
        };
        // Rows: the root, then folders and files; a folder's parent is any
        // folder made before it, but some folders come first in row order.
        std::vector<std::size_t> folders = {0};
        m_rows.push_back({"/", "/", kNone, true});
        for (int i = 0; i < 4000; ++i) {
            const std::size_t parent = folders[random() % folders.size()];
            const std::string own = name() + std::to_string(i % 7);
            const bool folder = random() % 3 == 0;
            const std::string& above = m_rows[parent].path;
            m_rows.push_back({(above == "/" ? "" : above) + "/" + own, own, parent, folder});
            if (folder)
                folders.push_back(m_rows.size() - 1);
        }
        // Rows in the image: a few folders moved ahead of their parents.
        m_order.resize(m_rows.size());
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            m_order[i] = i;
        for (std::size_t i = 40; i + 600 < m_rows.size(); i += 97)
            std::swap(m_order[i], m_order[i + 500]);
        m_filtered = Build(256);
        m_whole = Build(0);
    }

    const SearchImage& Filtered() const { return *m_filtered; }
    const SearchImage& Whole() const { return *m_whole; }

    // The image rows whose whole path holds `text` (folded when `fold`);
    // only those a search may return (all but the root) when `findable`.
    std::vector<std::uint32_t> Holding(const std::string& text, bool fold, bool findable) const
    {
        std::vector<std::uint32_t> rows;
        for (std::uint32_t row = 0; row < m_order.size(); ++row) {
            if (findable && m_rows[m_order[row]].parent == kNone)
                continue;
            std::string path = m_rows[m_order[row]].path;
            if (fold) {
                std::string folded;
                AppendFolded(path, folded);
                path = folded;
            }
            if (path.find(text) != std::string::npos)
                rows.push_back(row);
        }
        return rows;
    }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Row {
        std::string path;
        std::string own;
        std::size_t parent;
        bool folder;
    };

    std::shared_ptr<const SearchImage> Build(std::uint32_t blockBytes) const
    {
        SearchImageBuilder builder(blockBytes);
        std::vector<std::uint32_t> imageRow(m_rows.size());
        for (std::uint32_t row = 0; row < m_order.size(); ++row)
            imageRow[m_order[row]] = row;
        for (const std::size_t at : m_order) {
            const Row& row = m_rows[at];
            const std::string_view stored = row.folder ? std::string_view(row.path) : std::string_view(row.own);
            builder.Add(static_cast<std::int64_t>(at + 1), SearchImageBuilder::kNoRow, &stored,
                        row.folder ? FILETYPE_FOLDER : FILETYPE_DOCUMENT, 0, 0);
        }
        for (std::size_t at = 0; at < m_rows.size(); ++at)
            if (m_rows[at].parent != kNone)
                builder.SetParent(imageRow[at], imageRow[m_rows[at].parent]);
        auto built = builder.Build();
        EXPECT_TRUE(built) << built.Reason();
        return *built;
    }

    std::vector<Row> m_rows;
    std::vector<std::size_t> m_order; // the tree's row at each image row
    std::shared_ptr<const SearchImage> m_filtered;
    std::shared_ptr<const SearchImage> m_whole;
};

// Path texts that start, end or cross folders, with names the filter leaves
// out and names it cannot tell apart: the rows found, and each row told one
// by one, are those whose whole path holds the text, with the filter or
// without, folded or as written.
TEST(PathLiteralTest, FindsWhatEveryWholePathHolds)
{
    const PathTree tree;
    ASSERT_TRUE(tree.Filtered().Filter().Present());
    ASSERT_GT(tree.Filtered().Filter().Blocks(), 50u);
    struct Case {
        std::string text;
        bool fold;
    };
    const Case cases[] = {{"vendor/2020", true},  {"/src", true},       {"src/", true},         {"/vendor2/", true},
                          {"main1/x", true},      {"ß/", true},         {"a b/é", true},        {"/", true},
                          {"2020/src/main", true}, {"vendor", true},    {"é.", true},           {"r2/vendor", true},
                          {"Vendor/2020", false}, {"Main/", false},     {"/src/Main", false},   {"É", false},
                          {"nothing/here", true}, {"//", true},         {"x0/", false}};
    for (const auto& [text, fold] : cases) {
        const std::vector<std::uint32_t> expected = tree.Holding(text, fold, false);
        const PathLiteral literal(text, fold);
        for (const SearchImage* image : {&tree.Filtered(), &tree.Whole()}) {
            const PathLiteral::Prepared prepared = literal.Prepare(*image);
            EXPECT_EQ(prepared.Rows(0), tree.Holding(text, fold, true)) << text << (image == &tree.Whole() ? " without the filter" : "");
            std::vector<std::uint32_t> told;
            for (std::uint32_t row = 0; row < image->RowCount(); ++row)
                if (prepared.Holds(row))
                    told.push_back(row);
            EXPECT_EQ(told, expected) << text << " told row by row";
        }
    }
}

} // namespace
