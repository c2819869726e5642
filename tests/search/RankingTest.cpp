#include "image/SearchImageBuilder.h"
#include "indexer/FileType.h"
#include "query/CaseFold.h"
#include "query/QueryParser.h"
#include "search/Ranking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using Rank = Ranking::NameRank;

Rank RankOf(const char* query, std::string_view name)
{
    std::string folded;
    AppendFolded(name, folded);
    return Ranking::OfQuery(query).RankName(folded, name);
}

TEST(RankingTest, NamesRankByWhereTheWordsStand)
{
    const struct {
        const char* query;
        const char* name;
        Rank expected;
    } cases[] = {
        {"report", "report", Rank::Equal},
        {"report", "REPORT.TXT", Rank::Equal},              // in either case, with its extension
        {"report", "report.tar.gz", Rank::Start},           // only the last extension is left out
        {"report", "reports-2025.tar.gz", Rank::Start},
        {"report", "Annual report 2026.pdf", Rank::WordStart},
        {"report", "old_report.rar", Rank::WordStart},
        {"report", "(report).txt", Rank::WordStart},
        {"report", "MonthlyReport.ods", Rank::WordStart},   // where lower case meets upper case
        {"report", "misreported.txt", Rank::Other},
        {"report", "Misreport.txt", Rank::Other},
        {"annual report", "annual report", Rank::Equal},    // the words as one text
        {"annual report", "Annual report 2026.pdf", Rank::Start},
        {"annual report", "my annual report.pdf", Rank::WordStart},
        {"report annual", "Annual report 2026.pdf", Rank::Other},
        {"rep*t", "report.txt", Rank::Equal},               // wildcards as the search reads them
        {"rep*", "report.txt", Rank::Start},
        {"x86\\_64", "x86_64-linux", Rank::Start},          // an escaped '_' is only itself
        {"x86\\_64", "x86-64-linux", Rank::Other},
        {"übersicht", "Übersicht.odt", Rank::Equal},        // beyond ASCII
        {"sicht", "Über sicht.odt", Rank::WordStart},
        {"sicht", "Übersicht.odt", Rank::Other},
        {".bashrc", ".bashrc", Rank::Equal},                // a leading dot is no extension
        {"bash", ".bashrc", Rank::WordStart},
        {"ext:pdf report", "report.pdf", Rank::Equal},      // functions and modifiers are not words
        {"path:docs report", "report.pdf", Rank::Equal},
        {"!draft report", "report draft.txt", Rank::Start},
        {"report|budget", "report", Rank::Other},           // no one text to compare with
        {"size:>nothing report", "report", Rank::Other},    // a query that cannot be read
        {"", "report", Rank::Other},
        {"report", "", Rank::Other},
        {"report", "re\xff" "port report", Rank::WordStart}, // bytes that are not UTF-8
    };
    for (const auto& c : cases)
        EXPECT_EQ(RankOf(c.query, c.name), c.expected) << c.query << " / " << c.name;
}

TEST(RankingTest, HiddenIsADotNameOrBelowOne)
{
    const struct {
        const char* folder;
        const char* name;
        bool hidden;
    } cases[] = {
        {"/home/ann", ".bashrc", true},
        {"/home/ann/.cache/thumbs", "a.png", true},
        {"/home/ann/.cache", "thumbs", true},
        {"/home/ann", "a.txt", false},
        {"/home/ann/my.docs", "a.txt", false},
        {"/home/ann/./docs", "a.txt", false}, // "." is the folder itself
        {"/", "etc", false},
        {"", "/", false},
        {"", "/home/ann/.local", true},      // a root row is named by its path
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ranking::IsHidden(c.folder, c.name), c.hidden) << c.folder << " / " << c.name;
}

// Rows in table order, each folder's files after it, with their times.
class RankingListTest : public ::testing::Test {
protected:
    struct Row {
        const char* folder;
        const char* name;
        std::int64_t mdate;
    };

    void SetUp() override
    {
        SearchImageBuilder builder;
        std::vector<std::uint32_t> rows;
        std::vector<std::pair<std::string, std::uint32_t>> folders;
        std::int64_t id = 1;
        for (const Row& row : kRows) {
            std::uint32_t parent = SearchImageBuilder::kNoRow;
            for (const auto& [path, folderRow] : folders)
                if (path == row.folder)
                    parent = folderRow;
            if (parent == SearchImageBuilder::kNoRow) {
                const std::string_view path = row.folder;
                parent = builder.Add(id++, SearchImageBuilder::kNoRow, &path, FILETYPE_FOLDER, 0, 0);
                folders.emplace_back(row.folder, parent);
            }
            const std::string_view name = row.name;
            rows.push_back(builder.Add(id++, parent, &name, FILETYPE_DOCUMENT, 1, row.mdate));
        }
        m_list = std::make_unique<ResultList>(*builder.Build(), std::move(rows));
    }

    std::vector<std::string> BestPaths(const char* query, std::size_t limit) const
    {
        std::vector<std::string> paths;
        for (const std::size_t i : Ranking::OfQuery(query).Best(*m_list, limit))
            paths.push_back(m_list->FullPath(i));
        return paths;
    }

    static constexpr Row kRows[] = {
        {"/home/ann/Documents", "report draft.txt", 100},
        {"/home/ann/Documents", "Annual report.pdf", 500},
        {"/home/ann/Documents/reports", "report.pdf", 50},
        {"/home/ann/.cache", "report", 900},
        {"/home/ann", ".report", 1000},
        {"/home/ann", "misreport.txt", 2000},
        {"/home/ann", "report.pdf", 50},
        {"/home/bob", "report.odt", 50},
        {"/home/ann", "REPORT", 60},
    };
    std::unique_ptr<ResultList> m_list;
};

TEST_F(RankingListTest, BestFirstByRankThenTimeThenPathWithHiddenRowsLast)
{
    EXPECT_EQ(BestPaths("report", 20), (std::vector<std::string>{
                                           "/home/ann/REPORT",                       // equal, newest
                                           "/home/ann/report.pdf",                   // equal, same time, shorter
                                           "/home/bob/report.odt",                   // same length: table order
                                           "/home/ann/Documents/reports/report.pdf", // equal, longer path
                                           "/home/ann/Documents/report draft.txt",   // starts with the word
                                           "/home/ann/Documents/Annual report.pdf",  // a word starts with it
                                           "/home/ann/misreport.txt",                // the rest, however new
                                           "/home/ann/.cache/report",                // hidden: last, by rank
                                           "/home/ann/.report",
                                       }));
    // Without words, every row is of one rank: the newest first.
    EXPECT_EQ(BestPaths("", 3),
              (std::vector<std::string>{"/home/ann/misreport.txt", "/home/ann/Documents/Annual report.pdf",
                                        "/home/ann/Documents/report draft.txt"}));
}

TEST_F(RankingListTest, AtMostTheLimitAndAlwaysTheHeadOfTheWholeOrder)
{
    const std::vector<std::string> whole = BestPaths("report", 100);
    ASSERT_EQ(whole.size(), std::size(kRows));
    for (std::size_t limit = 0; limit <= whole.size() + 1; ++limit) {
        const std::vector<std::string> head(whole.begin(), whole.begin() + std::min(limit, whole.size()));
        EXPECT_EQ(BestPaths("report", limit), head) << "limit " << limit;
    }
    EXPECT_TRUE(Ranking::OfQuery("report").Best(ResultList(), 20).empty());
}

// A list long enough to be ranked in stretches side by side, with its best
// rows in every stretch and ties across them.
TEST(RankingTest, StretchesSideBySideRankAsOne)
{
    SearchImageBuilder builder;
    const std::string_view folderPath = "/data";
    const std::string_view hiddenPath = "/data/.hidden";
    const std::uint32_t folder = builder.Add(1, SearchImageBuilder::kNoRow, &folderPath, FILETYPE_FOLDER, 0, 0);
    const std::uint32_t hidden = builder.Add(2, SearchImageBuilder::kNoRow, &hiddenPath, FILETYPE_FOLDER, 0, 0);
    std::vector<std::uint32_t> rows;
    std::vector<std::string> names;
    for (int i = 0; i < 100000; ++i) {
        // Every 7th a name that is the word, every 5th one that starts with
        // it, the rest with it inside; times repeat, so many rows tie.
        const std::string name = i % 7 == 0   ? "log"
                                 : i % 5 == 0 ? "log-" + std::to_string(i)
                                              : "a" + std::to_string(i) + "log";
        const std::string_view view = name;
        rows.push_back(builder.Add(3 + i, i % 11 == 0 ? hidden : folder, &view, FILETYPE_OTHER, 1, (i * 7919) % 1000));
    }
    const ResultList list(*builder.Build(), std::move(rows));
    const Ranking ranking = Ranking::OfQuery("log");
    for (const std::size_t limit : {1, 20, 500}) {
        const std::vector<std::size_t> alone = ranking.Best(list, limit, 1);
        ASSERT_EQ(alone.size(), limit);
        for (const unsigned threads : {2u, 3u, 8u})
            EXPECT_EQ(ranking.Best(list, limit, threads), alone) << limit << " on " << threads << " threads";
    }
    const std::vector<std::size_t> best = ranking.Best(list, 2, 4);
    EXPECT_EQ(list.Name(best[0]), "log");
    EXPECT_EQ(list.Mdate(best[0]), 999);
    EXPECT_EQ(list.Folder(best[0]), "/data");
}

// Rows ranked as a narrowing tells them, stretch by stretch on each thread,
// come out as the narrowed list ranked whole: told row by row (a list of a
// small share of its image) and through a scan of the image (the whole image).
TEST(RankingTest, RowsRankedAsTheyAreNarrowedRankAsTheNarrowedList)
{
    SearchImageBuilder builder;
    const std::string_view folderPath = "/data";
    const std::uint32_t folder = builder.Add(1, SearchImageBuilder::kNoRow, &folderPath, FILETYPE_FOLDER, 0, 0);
    std::vector<std::uint32_t> all;
    std::vector<std::uint32_t> few;
    for (int i = 0; i < 300000; ++i) {
        // Every third row without the word; the rest as above.
        const std::string name = i % 3 == 0    ? "x" + std::to_string(i)
                                 : i % 7 == 0  ? "log." + std::to_string(i % 5)
                                 : i % 5 == 0  ? "log-" + std::to_string(i)
                                               : "a" + std::to_string(i) + "log";
        const std::string_view view = name;
        const std::uint32_t row = builder.Add(2 + i, folder, &view, FILETYPE_OTHER, 1, (i % 1000) * 7919 % 1000);
        all.push_back(row);
        if (i % 4 == 1 && i < 280000)
            few.push_back(row);
    }
    const auto image = *builder.Build();
    const auto parsed = ParseQuery("log", QueryContext{0, {}});
    ASSERT_TRUE(parsed);
    const auto query = QueryEvaluator::Compile(parsed->root, 0);
    ASSERT_TRUE(query);
    const Ranking ranking = Ranking::OfQuery("log");
    for (const auto* rows : {&few, &all}) {
        const ResultList list(image, *rows);
        for (const unsigned threads : {1u, 2u, 4u}) {
            std::vector<Ranking::Picker> pickers(threads, Ranking::Picker(ranking, list, 20));
            std::vector<int> calls(list.size(), 0);
            std::atomic<bool> partsInRange = true;
            const auto narrowed = list.Narrowed(*query, threads,
                                                [&](std::size_t part, std::size_t begin, std::size_t end,
                                                    const std::vector<char>& taken) {
                                                    if (part >= threads)
                                                        partsInRange = false;
                                                    for (std::size_t i = begin; i < end; ++i)
                                                        ++calls[i];
                                                    pickers[part].Add(begin, end, taken.data());
                                                });
            ASSERT_TRUE(narrowed);
            EXPECT_TRUE(partsInRange);
            EXPECT_EQ(std::count(calls.begin(), calls.end(), 1), static_cast<std::ptrdiff_t>(list.size()));
            std::vector<std::string> picked;
            for (const std::size_t i : Ranking::Best(pickers, 20))
                picked.push_back(list.FullPath(i));
            std::vector<std::string> whole;
            for (const std::size_t i : ranking.Best(**narrowed, 20, threads))
                whole.push_back((*narrowed)->FullPath(i));
            ASSERT_EQ(whole.size(), 20u);
            EXPECT_EQ(picked, whole) << list.size() << " rows on " << threads << " threads";
        }
    }
}

} // namespace
