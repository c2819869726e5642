#include "image/DepthFirstOrder.h"
#include "image/SearchImageBuilder.h"
#include "indexer/FileType.h"
#include "query/CaseFold.h"
#include "query/QueryParser.h"
#include "search/PathLiteral.h"
#include "search/QueryEvaluator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// A tree of folders named from a few pieces, some of them placed before
// their parents, with files in them: every row's whole path spelled out,
// and the same rows as an image with a filter of small blocks, as one that
// also keeps its rows in depth-first order, and as one without a filter.
class PathTree {
public:
    PathTree()
    {
        static const char* const kPieces[] = {"src", "Main", "vendor", "Vendor", "2020", "ß", "x", "a b", "É", "é", "."};
        // Words rare enough for the filter to leave few rows for them.
        static const char* const kRare[] = {"Quokka", "zeppelin", "walrus"};
        std::mt19937 random(1215);
        const auto name = [&] {
            std::string made;
            for (int p = 0, count = 1 + static_cast<int>(random() % 3); p < count; ++p)
                made += random() % 600 == 0 ? kRare[random() % std::size(kRare)] : kPieces[random() % std::size(kPieces)];
            return made;
        };
        // Rows: the root, then folders and files; a folder's parent is any
        // folder made before it, but some folders come first in row order.
        std::vector<std::size_t> folders = {0};
        m_rows.push_back({"/", "/", kNone, true});
        for (int i = 0; i < 8000; ++i) {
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
        m_imageRow.resize(m_rows.size());
        for (std::uint32_t row = 0; row < m_order.size(); ++row)
            m_imageRow[m_order[row]] = row;
        m_filtered = Build(256, false);
        m_ordered = Build(256, true);
        m_whole = Build(0, false);
    }

    const SearchImage& Filtered() const { return *m_filtered; }
    const SearchImage& Ordered() const { return *m_ordered; }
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

    // The image rows whose folder's path holds `text`, or whose own does
    // for a folder.
    std::vector<std::uint32_t> HoldingAbove(const std::string& text, bool fold) const
    {
        const std::vector<std::uint32_t> holding = Holding(text, fold, false);
        std::vector<std::uint32_t> rows;
        for (std::uint32_t row = 0; row < m_order.size(); ++row) {
            const Row& at = m_rows[m_order[row]];
            const std::uint32_t told = at.folder ? row : at.parent == kNone ? kNoImageRow : m_imageRow[at.parent];
            if (told != kNoImageRow && std::binary_search(holding.begin(), holding.end(), told))
                rows.push_back(row);
        }
        return rows;
    }

private:
    static constexpr std::uint32_t kNoImageRow = 0xFFFFFFFFu;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    struct Row {
        std::string path;
        std::string own;
        std::size_t parent;
        bool folder;
    };

    std::shared_ptr<const SearchImage> Build(std::uint32_t blockBytes, bool ordered) const
    {
        SearchImageBuilder builder(blockBytes);
        if (ordered)
            builder.KeepOrders(1);
        for (const std::size_t at : m_order) {
            const Row& row = m_rows[at];
            const std::string_view stored = row.folder ? std::string_view(row.path) : std::string_view(row.own);
            builder.Add(static_cast<std::int64_t>(at + 1), SearchImageBuilder::kNoRow, &stored,
                        row.folder ? FILETYPE_FOLDER : FILETYPE_DOCUMENT, 0, 0);
        }
        for (std::size_t at = 0; at < m_rows.size(); ++at)
            if (m_rows[at].parent != kNone)
                builder.SetParent(m_imageRow[at], m_imageRow[m_rows[at].parent]);
        auto built = builder.Build();
        EXPECT_TRUE(built) << built.Reason();
        return *built;
    }

    std::vector<Row> m_rows;
    std::vector<std::size_t> m_order; // the tree's row at each image row
    std::vector<std::uint32_t> m_imageRow; // the image row of each of the tree's rows
    std::shared_ptr<const SearchImage> m_filtered;
    std::shared_ptr<const SearchImage> m_ordered;
    std::shared_ptr<const SearchImage> m_whole;
};

// Path texts that start, end or cross folders, with names the filter leaves
// out and names it cannot tell apart: the rows found, and each row told one
// by one, are those whose whole path holds the text, with the filter or
// without, through the depth-first order or not, folded or as written.
TEST(PathLiteralTest, FindsWhatEveryWholePathHolds)
{
    const PathTree tree;
    ASSERT_TRUE(tree.Filtered().Filter().Present());
    ASSERT_GT(tree.Filtered().Filter().Blocks(), 50u);
    ASSERT_TRUE(tree.Ordered().HasSubtrees());
    ASSERT_FALSE(tree.Filtered().HasSubtrees());
    struct Case {
        std::string text;
        bool fold;
    };
    const Case cases[] = {{"vendor/2020", true},  {"/src", true},       {"src/", true},         {"/vendor2/", true},
                          {"main1/x", true},      {"ß/", true},         {"a b/é", true},        {"/", true},
                          {"2020/src/main", true}, {"vendor", true},    {"é.", true},           {"r2/vendor", true},
                          {"Vendor/2020", false}, {"Main/", false},     {"/src/Main", false},   {"É", false},
                          {"nothing/here", true}, {"//", true},         {"x0/", false},         {"/vendor", true},
                          {"src0/main", true},    {"vendor/vendor", true}, {"ain", true},        {"a b", true},
                          {"quokka", true},       {"/quokka", true},    {"/zeppelin", true},    {"0/walrus", true},
                          {"1/quokka", true},     {"4/quokka", true},   {"5/zeppelin", true},   {"6/walrus", true},
                          {"2/2020/quokka", true}, {"/walrus", true},   {"Quokka", false}};
    for (const auto& [text, fold] : cases) {
        const std::vector<std::uint32_t> expected = tree.Holding(text, fold, false);
        const PathLiteral literal(text, fold);
        int listed = 0;
        for (const SearchImage* image : {&tree.Filtered(), &tree.Ordered(), &tree.Whole()}) {
            const char* const how = image == &tree.Whole()     ? " without the filter"
                                    : image == &tree.Ordered() ? " through the depth-first order"
                                                               : "";
            const PathLiteral::Prepared prepared = literal.Prepare(*image, 2);
            listed += prepared.Listed();
            EXPECT_EQ(prepared.Rows(0), tree.Holding(text, fold, true)) << text << how;
            std::vector<std::uint32_t> told;
            std::vector<std::uint32_t> above;
            for (std::uint32_t row = 0; row < image->RowCount(); ++row) {
                if (prepared.Holds(row))
                    told.push_back(row);
                if (prepared.HoldsAbove(row))
                    above.push_back(row);
            }
            EXPECT_EQ(told, expected) << text << how << ", told row by row";
            EXPECT_EQ(above, tree.HoldingAbove(text, fold)) << text << how << ", above the own name";
        }
        // A rare last part is looked for through the filter, and the rows
        // below its finds read from the depth-first order.
        if (fold && text.substr(text.rfind('/') + 1).find_first_of("qzw") != std::string::npos) {
            EXPECT_EQ(listed, 1) << text;
        }
        EXPECT_LE(listed, 1) << text;
    }
}

// A whole query finds the same rows through the depth-first order as by
// telling every row: a path: text alone, negated, in an OR, and told on the
// finds of another term.
TEST(PathLiteralTest, QueriesFindTheSameRowsThroughTheDepthFirstOrder)
{
    const PathTree tree;
    const QueryContext context{0, "/home/me"};
    for (const char* text : {"path:quokka", "path:/walrus", "path:1/quokka", "!path:quokka", "path:5/zeppelin|path:walrus",
                             "src path:walrus", "path:1/quokka quokka", "path:quokka !path:/walrus", "folder: path:walrus"}) {
        const auto parsed = ParseQuery(text, context);
        ASSERT_TRUE(parsed) << text;
        for (const int category : {0, static_cast<int>(FILETYPE_DOCUMENT)}) {
            const auto evaluator = QueryEvaluator::Compile(parsed->root, category);
            ASSERT_TRUE(evaluator) << text;
            const auto told = (*evaluator)->Rows(tree.Filtered(), 2);
            const auto listed = (*evaluator)->Rows(tree.Ordered(), 2);
            ASSERT_TRUE(told && listed) << text;
            EXPECT_EQ(*listed, *told) << text << " in category " << category;
            EXPECT_TRUE(category != 0 || !told->empty()) << text;
        }
    }
}

// Every row lands once, right after the folder above it, with the rows
// below it in one stretch, whether the folders come before their rows (as a
// walk writes them) or not; a circle of parents leaves no order at all.
TEST(PathLiteralTest, TheDepthFirstOrderKeepsEachFolderWithItsRows)
{
    constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    constexpr std::int32_t kFolder = FILETYPE_FOLDER;
    constexpr std::int32_t kFile = FILETYPE_DOCUMENT;
    using Span = std::pair<std::uint32_t, std::uint32_t>;
    struct Case {
        const char* what;
        std::vector<std::uint32_t> parents;
        std::vector<std::int32_t> types;
        std::vector<std::uint32_t> order;
        std::vector<Span> spans; // by row
    };
    // Row 2 is a file below a file (a tree of its own), row 6 a folder whose
    // parent lies beyond the rows.
    const Case cases[] = {
        {"folders first",
         {kNone, 0, 1, 0, 0, 4, 99, 4, 7},
         {kFolder, kFile, kFile, kFolder, kFolder, kFile, kFolder, kFolder, kFile},
         {0, 1, 3, 4, 5, 7, 8, 2, 6},
         {{0, 7}, {1, 2}, {7, 8}, {2, 3}, {3, 7}, {4, 5}, {8, 9}, {5, 7}, {6, 7}}},
        {"a folder before its parent",
         {kNone, 0, 1, 0, 7, 7, 99, 0, 5},
         {kFolder, kFile, kFile, kFolder, kFile, kFolder, kFolder, kFolder, kFile},
         {0, 1, 3, 7, 4, 5, 8, 2, 6},
         {{0, 7}, {1, 2}, {7, 8}, {2, 3}, {4, 5}, {5, 7}, {8, 9}, {3, 7}, {6, 7}}},
    };
    for (const Case& c : cases) {
        const auto rows = static_cast<std::uint32_t>(c.parents.size());
        const DepthFirstOrder order = ComputeDepthFirstOrder(c.parents.data(), c.types.data(), rows);
        EXPECT_EQ(std::vector<std::uint32_t>(order.rows.begin(), order.rows.end()), c.order) << c.what;
        ASSERT_EQ(order.subtrees.size(), rows) << c.what;
        for (std::uint32_t row = 0; row < rows; ++row)
            EXPECT_EQ(Span(order.subtrees[row].place, order.subtrees[row].end), c.spans[row]) << c.what << ", row " << row;
    }

    const std::uint32_t circle[] = {kNone, 2, 1};
    const std::int32_t folders[] = {kFolder, kFolder, kFolder};
    EXPECT_TRUE(ComputeDepthFirstOrder(circle, folders, 3).rows.empty());
}

} // namespace
