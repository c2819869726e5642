#include "search/Ranking.h"
#include "search/Searcher.h"
#include "support/LargeIndex.h"
#include "support/ThreadLimit.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Paths = std::vector<std::string>;

// Everything a search of the large index answers, as a user sees it: the
// rows found, narrowed, ranked and sorted.
struct Answers {
    bool done = false;
    Paths everything;
    Paths found;
    Paths narrowed;
    Paths ranked;
    Paths rankedAsNarrowed; // the best of the narrowed rows, ranked as each stretch is told
    std::vector<Paths> sorted;

    bool operator==(const Answers&) const = default;
};

Paths PathsOf(const ResultList& list)
{
    Paths paths;
    for (std::size_t i = 0; i < list.size(); ++i)
        paths.push_back(list.FullPath(i));
    return paths;
}

Paths PathsAt(const ResultList& list, const std::vector<std::size_t>& positions)
{
    Paths paths;
    for (const std::size_t i : positions)
        paths.push_back(list.FullPath(i));
    return paths;
}

// The answers of the index at `index`, on up to `threads` threads.
Answers Search(const std::string& index, unsigned threads)
{
    constexpr std::size_t kBest = 50;
    Answers answers;
    Searcher searcher(index);
    searcher.SetSearchThreads(threads);
    auto all = searcher.Query("", 0);
    auto found = searcher.Query("file-1", 0);
    if (!all || !found || !searcher.Image())
        return answers;
    answers.everything = PathsOf(**all);
    answers.found = PathsOf(**found);
    answers.ranked = PathsAt(**all, Ranking::OfQuery("file-12").Best(**all, kBest, threads));

    // As the desktop's search narrows a list: each part's stretches ranked by
    // a picker of its own as they are told.
    const Ranking ranking = Ranking::OfQuery("notes");
    std::vector<Ranking::Picker> pickers(threads, Ranking::Picker(ranking, **all, kBest));
    auto narrowed = searcher.Narrow(**all, "notes", 0,
                                    [&](std::size_t part, std::size_t begin, std::size_t end,
                                        const std::vector<char>& taken) { pickers[part].Add(begin, end, taken.data()); });
    if (!narrowed)
        return answers;
    answers.narrowed = PathsOf(**narrowed);
    answers.rankedAsNarrowed = PathsAt(**all, Ranking::Best(pickers, kBest));

    for (const SortColumn column : {SortColumn::Name, SortColumn::Folder, SortColumn::Size, SortColumn::Modified})
        answers.sorted.push_back(PathsOf(*(*found)->Sorted(column, false)));
    answers.done = true;
    return answers;
}

TEST(SearchWithoutThreadsTest, FindsNarrowsRanksAndSortsAsItDoesOnManyThreads)
{
    TempFolder dir;
    const std::string index = dir / "big.db";
    // Enough rows that a scan, a narrowing and a ranking each want several threads.
    MakeLargeIndex(index, 150000);
    const Answers many = Search(index, 8);
    ASSERT_TRUE(many.done);
    ASSERT_GE(many.everything.size(), 150000u);
    ASSERT_EQ(many.ranked.size(), 50u);
    ASSERT_EQ(many.rankedAsNarrowed.size(), 50u);
    ASSERT_FALSE(many.narrowed.empty());

    GiveToNobody(dir.Path());
    const int status = RunWithoutThreads([&] {
        const Answers none = Search(index, 8);
        return !none.done ? 1 : none == many ? 0 : 2;
    });
    if (status == kCannotForbidThreads)
        GTEST_SKIP() << "this process cannot be held to no new thread (no privileges to drop)";
    EXPECT_EQ(status, 0) << "1: a search failed, 2: other answers than on many threads, 76: an exception thrown";
}

} // namespace
