#include "image/NaturalOrder.h"
#include "image/SortOrders.h"
#include "query/CaseFold.h"
#include "support/ReferenceOrders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

constexpr std::uint32_t kNone = 0xFFFFFFFFu;
constexpr SortColumn kColumns[] = {SortColumn::Name, SortColumn::Folder, SortColumn::Size, SortColumn::Modified};

std::string Key(std::string_view folded)
{
    std::string key;
    AppendNaturalKey(folded, key);
    return key;
}

std::string PathKey(std::string_view path)
{
    std::string key;
    AppendNaturalPathKey(path, key);
    return key;
}

int CompareKeys(const std::string& a, const std::string& b) { return Sign(a.compare(b)); }

// Every pair of `ordered` (rising strictly) in its order by `compare` and by
// `key`'s byte order.
template <class Compare, class MakeKey>
void ExpectRising(const std::vector<std::string>& ordered, const Compare& compare, const MakeKey& key)
{
    for (std::size_t i = 0; i < ordered.size(); ++i)
        for (std::size_t j = 0; j < ordered.size(); ++j) {
            const int expected = Sign(static_cast<long long>(i) - static_cast<long long>(j));
            EXPECT_EQ(Sign(compare(ordered[i], ordered[j])), expected) << testing::PrintToString(ordered[i]) << " vs "
                                                                      << testing::PrintToString(ordered[j]);
            EXPECT_EQ(CompareKeys(key(ordered[i]), key(ordered[j])), expected)
                << "keys of " << testing::PrintToString(ordered[i]) << " vs " << testing::PrintToString(ordered[j]);
        }
}

// Texts made of the pieces that make orders go wrong: digit runs with and
// without zeros, letters in both cases, bytes that are not UTF-8, the bytes
// a key keeps for itself, '/'.
std::vector<std::string> RandomTexts(std::size_t count, std::uint32_t seed)
{
    static const std::string kPieces[] = {"0", "00", "1", "01", "007", "9", "10", "a", "B", "b", "é", "É", "\xff",
                                          "\x80", " ", "/", "\x01", "\0"s, "\xc3", std::string(30, '9')};
    std::mt19937 random(seed);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        for (std::size_t n = random() % 6; n > 0; --n)
            text += kPieces[random() % std::size(kPieces)];
        texts.push_back(text);
    }
    return texts;
}

TEST(NaturalOrderTest, NamesComeInTheOrderPeopleCount)
{
    const std::string forty = "1" + std::string(39, '0');
    const std::vector<std::string> ordered = {
        "", "\0"s, "\x01", " ", "!",
        "0", "00", "0a", "1", "01", "1a", "2", "9", "10", "010", "99", "100",
        forty, "000" + forty, "1" + std::string(38, '0') + "1", std::string(40, '9'), forty + "0",
        std::string(254, '9'), "1" + std::string(254, '0'), std::string(255, '9'), "1" + std::string(255, '0'),
        std::string(300, '1'), "1" + std::string(300, '0'), ":",
        "a", "a 1", "a.txt", "a0", "a00", "a1", "a01", "a001", "a1b", "a01b",
        "a1b1c1d1e1f1g1h1i1", "a1b1c1d1e1f1g1h1i01", "a01b1c1d1e1f1g1h1i1", // more runs than a key keeps in hand
        "a1c", "a2", "a02", "a10", "a10b",
        "a10b2", "a10b10", "a10b010", "ab", "b",
        "file2.txt", "file10.txt", "file010.txt", "file11.txt", "z",
        "\x7f", "\x80", "\xc3(", "é", "ü", "σ", "😀", "\xff", "\xff" "1", "\xff" "2", "\xff" "10",
    };
    ExpectRising(ordered, CompareNatural, Key);
    ExpectRising(ordered, ReferenceNatural, Key); // the reference is held to the same table
}

TEST(NaturalOrderTest, CompareAndKeysAgreeWithThePlainOrderOnRandomNames)
{
    const std::vector<std::string> texts = RandomTexts(300, 7);
    std::vector<std::string> keys;
    for (const std::string& text : texts)
        keys.push_back(Key(text));
    for (std::size_t i = 0; i < texts.size(); ++i)
        for (std::size_t j = 0; j < texts.size(); ++j) {
            const int expected = ReferenceNatural(texts[i], texts[j]);
            ASSERT_EQ(Sign(CompareNatural(texts[i], texts[j])), expected)
                << testing::PrintToString(texts[i]) << " vs " << testing::PrintToString(texts[j]);
            ASSERT_EQ(CompareKeys(keys[i], keys[j]), expected)
                << testing::PrintToString(texts[i]) << " vs " << testing::PrintToString(texts[j]);
        }
}

TEST(NaturalOrderTest, KeyBytesComeSixteenAtATime)
{
    for (const std::string& text : RandomTexts(300, 9)) {
        const std::string key = Key(text);
        for (std::size_t at = 0; at <= key.size() + 8; at += 3) {
            std::uint64_t expected[2] = {};
            for (std::size_t i = at; i < at + 16; ++i) {
                const unsigned byte = i < key.size() ? static_cast<unsigned char>(key[i]) : 0u;
                expected[(i - at) / 8] = expected[(i - at) / 8] << 8 | byte;
            }
            const NaturalKeyBytes bytes = NaturalKeyAt(text, at);
            ASSERT_EQ(bytes.high, expected[0]) << testing::PrintToString(text) << " at " << at;
            ASSERT_EQ(bytes.low, expected[1]) << testing::PrintToString(text) << " at " << at;
            ASSERT_EQ(bytes.length, std::min<std::size_t>(key.size() - std::min(at, key.size()), 17)) << at;
        }
    }
}

TEST(NaturalOrderTest, PathsGoComponentByComponent)
{
    const std::vector<std::string> ordered = {
        "", "/", "//", "/A", "/A/z", "/a", "/a/B", "/a/b", "/a/b/c", "/a/b c", "/a/b0", "/a/b2", "/a/b02", "/a/b10",
        "/a b", "/a b/x", "/a!", "/a0", "/a2/z", "/a02/a", "/a10", "/home", "/home/z\xff", "/É", "/é", "a",
    };
    ExpectRising(ordered, CompareNaturalPaths, PathKey);
    ExpectRising(ordered, ReferencePaths, PathKey);

    const std::vector<std::string> paths = RandomTexts(300, 11);
    for (const std::string& a : paths)
        for (const std::string& b : paths) {
            const int expected = ReferencePaths(a, b);
            ASSERT_EQ(Sign(CompareNaturalPaths(a, b)), expected)
                << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
            ASSERT_EQ(CompareKeys(PathKey(a), PathKey(b)), expected)
                << testing::PrintToString(a) << " vs " << testing::PrintToString(b);
        }
}

// An image's rows as ComputeSortRanks takes them, and the same rows as the
// reference compares them.
class Table {
public:
    std::uint32_t Add(std::uint32_t parent, bool folder, const std::string& stored, std::int64_t size = 0,
                      std::int64_t mdate = 0)
    {
        m_parents.push_back(parent);
        m_types.push_back(folder ? 0 : 1);
        m_sizes.push_back(size);
        m_mdates.push_back(mdate);
        m_stored.push_back(stored);
        return static_cast<std::uint32_t>(m_parents.size() - 1);
    }
    // A folder in `parent`, stored by its full path.
    std::uint32_t Folder(std::uint32_t parent, const std::string& name)
    {
        const std::string& path = m_stored[parent];
        return Add(parent, true, (path == "/" ? "" : path) + "/" + name);
    }

    std::uint32_t Rows() const { return static_cast<std::uint32_t>(m_parents.size()); }

    // Laid out as an image lays them out; folded as the image's builder
    // folds: a folder by what follows the last '/' of its path.
    OrderColumns Columns()
    {
        m_names.clear();
        m_folded.clear();
        m_nameOffsets.assign(1, 0);
        m_foldedOffsets.assign(1, 0);
        for (std::uint32_t row = 0; row < Rows(); ++row) {
            m_names += m_stored[row];
            m_folded += Folded(FoldedSource(row));
            m_folded += '\0';
            m_nameOffsets.push_back(static_cast<std::uint32_t>(m_names.size()));
            m_foldedOffsets.push_back(static_cast<std::uint32_t>(m_folded.size()));
        }
        return {Rows(), m_parents.data(), m_types.data(), m_sizes.data(), m_mdates.data(), m_nameOffsets.data(),
                m_names, m_foldedOffsets.data(), m_folded};
    }

    // <0 when row a comes before row b by `column`, as the orders are told.
    int Reference(SortColumn column, std::uint32_t a, std::uint32_t b) const
    {
        const auto name = [&] {
            if (const int natural = ReferenceNatural(Folded(FoldedSource(a)), Folded(FoldedSource(b))); natural != 0)
                return natural;
            return OwnName(a).compare(OwnName(b));
        };
        const auto byName = [&] {
            const int own = name();
            return own != 0 ? own : ReferencePaths(FolderPath(a), FolderPath(b));
        };
        switch (column) {
        case SortColumn::Name:
            return byName();
        case SortColumn::Folder:
            if (const int path = ReferencePaths(FolderPath(a), FolderPath(b)); path != 0)
                return path;
            return name();
        case SortColumn::Size:
            if (IsFolder(a) != IsFolder(b))
                return IsFolder(a) ? -1 : 1;
            if (!IsFolder(a) && m_sizes[a] != m_sizes[b])
                return m_sizes[a] < m_sizes[b] ? -1 : 1;
            return byName();
        case SortColumn::Modified:
            return m_mdates[a] != m_mdates[b] ? (m_mdates[a] < m_mdates[b] ? -1 : 1) : byName();
        }
        return 0;
    }

    // Every row in the order of `column`, equal rows by row number.
    std::vector<std::uint32_t> ReferenceOrder(SortColumn column) const
    {
        std::vector<std::uint32_t> rows(Rows());
        std::iota(rows.begin(), rows.end(), 0u);
        std::sort(rows.begin(), rows.end(), [&](std::uint32_t a, std::uint32_t b) {
            const int order = Reference(column, a, b);
            return order != 0 ? order < 0 : a < b;
        });
        return rows;
    }

private:
    bool IsFolder(std::uint32_t row) const { return m_types[row] == 0; }
    bool HasParent(std::uint32_t row) const { return m_parents[row] < Rows(); }
    std::string FolderPath(std::uint32_t row) const { return HasParent(row) ? m_stored[m_parents[row]] : ""; }
    std::string AfterSlash(std::uint32_t row) const { return m_stored[row].substr(m_stored[row].rfind('/') + 1); }
    std::string FoldedSource(std::uint32_t row) const { return IsFolder(row) ? AfterSlash(row) : m_stored[row]; }
    std::string OwnName(std::uint32_t row) const
    {
        return IsFolder(row) && HasParent(row) ? AfterSlash(row) : m_stored[row];
    }

    std::vector<std::uint32_t> m_parents;
    std::vector<std::int32_t> m_types;
    std::vector<std::int64_t> m_sizes;
    std::vector<std::int64_t> m_mdates;
    std::vector<std::string> m_stored;
    std::string m_names;
    std::string m_folded;
    std::vector<std::uint32_t> m_nameOffsets;
    std::vector<std::uint32_t> m_foldedOffsets;
};

// Names as hostile as a disk's: letters beyond A–Z in both cases, bytes that
// are not UTF-8, digit runs that differ only in zeros or are longer than
// any integer, folders that differ only in case, equal names in different
// folders, rows equal in every value, equal sizes and times, sizes and
// times at their limits; roots within roots and folders stored elsewhere than
// their parent. A damaged table adds rows no index makes: a parent out of
// range, a folder without a name, a file as a parent, two folders of one
// path, a path of nothing but slashes.
Table HostileTable(bool damaged)
{
    Table table;
    const std::uint32_t root = table.Add(kNone, true, "/");
    const std::uint32_t home = table.Add(kNone, true, "/home");
    const std::uint32_t lost = table.Add(damaged ? 0xFFFFFFF0u : kNone, true, "/mnt/Data");
    const std::uint32_t upper = table.Folder(root, "Docs");
    const std::uint32_t lower = table.Folder(root, "docs");
    const std::uint32_t ecole = table.Folder(upper, "ÉCOLE 2");
    const std::uint32_t ecole02 = table.Folder(lower, "école 02");
    const std::uint32_t a = table.Folder(root, "a");
    const std::uint32_t aSpace = table.Folder(root, "a b");
    const std::uint32_t a2 = table.Folder(root, "a2");
    const std::uint32_t a10 = table.Folder(a, "a10");
    const std::uint32_t user = table.Folder(home, "user");
    const std::uint32_t bad = table.Folder(user, "b\xe4" "d \xff");
    const std::uint32_t mounted = table.Add(kNone, true, "/a/x"); // a root within a folder
    const std::uint32_t moved = table.Add(a, true, "/docs/moved");   // stored elsewhere than its parent
    table.Add(a, true, "/a/sized", 4096); // a folder's size does not count
    table.Add(a, true, "/a/negative", -1);
    std::vector<std::uint32_t> folders = {root, home, lost, upper, lower, ecole, ecole02, a, aSpace, a2, a10, user, bad,
                                          mounted, moved};
    if (damaged) {
        const std::uint32_t slashes = table.Add(kNone, true, "//"); // nothing but ends of components
        const std::uint32_t unnamed = table.Add(root, true, "");
        const std::uint32_t file = table.Add(a, false, "parent.txt", 3, 7);
        const std::uint32_t again = table.Add(kNone, true, "/a"); // a root of a folder's path
        folders.insert(folders.end(), {slashes, unnamed, file, again});
    }

    const std::string names[] = {
        "a2", "a10", "a02", "A2", "a002", "a", "A", "file2.txt", "file10.txt", "FILE2.txt", "file02.txt",
        "Übersicht", "übersicht", "ÜBERSICHT", "Москва", "москва", "ΣΟΦΊΑ", "σοφία", "\xff", "\xc3(", "bad\x80",
        "x" + std::string(40, '7'), "x" + std::string(39, '7'), "x0" + std::string(40, '7'), "", "0", "00",
        "same.txt", "SAME.txt", "\u212Aelvin", "kelvin", "😀", "ß", "a b", "a!",
        "\u1E9Ba", "\u1E61a", // one folded name, the spelling that folds (ẛ) the greater in bytes
    };
    const std::int64_t sizes[] = {0, 5, 5, -1, std::numeric_limits<std::int64_t>::max(), 1 << 20};
    const std::int64_t mdates[] = {std::numeric_limits<std::int64_t>::min(), 0, 0, 133000000000000000};
    std::uint32_t i = 0;
    for (const std::uint32_t folder : folders)
        for (const std::string& name : names) {
            if ((i++ * 7 + folder) % 3 == 0 || name == "same.txt")
                table.Add(folder, false, name, sizes[i % std::size(sizes)], mdates[i % std::size(mdates)]);
        }
    table.Add(a, false, "same.txt", 5, 0); // the same as another row in every value
    table.Add(a, false, "same.txt", 5, 0);
    return table;
}

// What a random table holds that no index makes.
enum class Damage { None, SamePaths, SlashRoots };

// Folders nested up to eight deep with names from a few pieces, so that
// names, sizes and times tie often; with damage, folders of one path, or
// those and roots of nothing but slashes.
Table RandomTable(std::uint32_t rows, std::uint32_t seed, Damage damage)
{
    static const std::string kPieces[] = {"a", "A", "b", "0", "00", "1", "2", "10", "01", "é", "É", "\xff", "ß",
                                          " ", ".", "x", "K", "\u212A"};
    std::mt19937 random(seed);
    const auto name = [&] {
        std::string text;
        for (std::size_t n = 1 + random() % 3; n > 0; --n)
            text += kPieces[random() % std::size(kPieces)];
        return text;
    };
    Table table;
    std::vector<std::pair<std::uint32_t, int>> folders = {{table.Add(kNone, true, "/"), 0},
                                                          {table.Add(kNone, true, "/home"), 0}};
    if (damage == Damage::SlashRoots)
        for (const char* path : {"////", "///", "//"})
            folders.emplace_back(table.Add(kNone, true, path), 0);
    std::set<std::pair<std::uint32_t, std::string>> made;
    while (table.Rows() < rows) {
        const auto [parent, depth] = folders[random() % folders.size()];
        if (random() % 8 == 0 && depth < 8) {
            std::string folder = name();
            while (damage == Damage::None && !made.emplace(parent, Folded(folder)).second)
                folder += "b";
            folders.emplace_back(table.Folder(parent, folder), depth + 1);
        } else
            table.Add(parent, false, name(), static_cast<std::int64_t>(random() % 5) - 1, random() % 4);
    }
    return table;
}

// `rank` orders the rows as `expected` does.
void ExpectRanks(const PageVector<std::uint32_t>& rank, const std::vector<std::uint32_t>& expected)
{
    ASSERT_EQ(rank.size(), expected.size());
    for (std::uint32_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(rank[expected[i]], i) << "row " << expected[i];
}

const PageVector<std::uint32_t>& RankOf(const SortRanks& ranks, SortColumn column)
{
    switch (column) {
    case SortColumn::Name:
        return ranks.name;
    case SortColumn::Folder:
        return ranks.folder;
    case SortColumn::Size:
        return ranks.size;
    case SortColumn::Modified:
        break;
    }
    return ranks.modified;
}

// Sorts shuffled subsets of the rows, of a few sizes up to all of them,
// both ways, and holds them to `expected` (every row in order).
void ExpectSortsByRank(const PageVector<std::uint32_t>& rank, const std::vector<std::uint32_t>& expected)
{
    const auto total = static_cast<std::uint32_t>(expected.size());
    std::mt19937 random(total);
    for (const std::uint32_t count : {0u, 1u, 2u, 7u, total / 10, total / 3, total}) {
        std::vector<std::uint32_t> rows(expected);
        std::shuffle(rows.begin(), rows.end(), random);
        rows.resize(std::min(count, total));
        std::vector<bool> chosen(total);
        for (const std::uint32_t row : rows)
            chosen[row] = true;
        std::vector<std::uint32_t> rising;
        for (const std::uint32_t row : expected)
            if (chosen[row])
                rising.push_back(row);
        for (const bool descending : {false, true}) {
            const std::vector<std::uint32_t> sorted = SortByRank(rows, rank.data(), total, descending);
            std::vector<std::uint32_t> want(rising);
            if (descending)
                std::reverse(want.begin(), want.end());
            ASSERT_EQ(sorted, want) << count << " rows, descending " << descending;
        }
    }
}

// Every pair of rows by CompareRows as their ranks have them; rows it finds
// equal are equal in every value and ranked by row number.
void ExpectCompareRowsAgrees(const OrderColumns& columns, const SortRanks& ranks,
                             const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs)
{
    for (const SortColumn column : kColumns) {
        const PageVector<std::uint32_t>& rank = RankOf(ranks, column);
        for (const auto& [a, b] : pairs) {
            const int compared = CompareRows(column, ValuesOf(columns, a), ValuesOf(columns, b));
            const int ranked = Sign(static_cast<long long>(rank[a]) - static_cast<long long>(rank[b]));
            if (compared != 0)
                ASSERT_EQ(Sign(compared), ranked) << "rows " << a << ", " << b << " column " << int(column);
            else
                ASSERT_EQ(ranked, Sign(static_cast<long long>(a) - static_cast<long long>(b)))
                    << "rows " << a << ", " << b << " column " << int(column);
        }
    }
}

TEST(SortOrdersTest, HostileRowsAreRankedAsTheOrdersSay)
{
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "as an index makes them");
        Table table = HostileTable(damaged);
        const OrderColumns columns = table.Columns();
        const SortRanks ranks = ComputeSortRanks(columns, 2);
        for (const SortColumn column : kColumns) {
            SCOPED_TRACE(int(column));
            const std::vector<std::uint32_t> expected = table.ReferenceOrder(column);
            ExpectRanks(RankOf(ranks, column), expected);
            ExpectSortsByRank(RankOf(ranks, column), expected);
        }
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        for (std::uint32_t a = 0; a < table.Rows(); ++a)
            for (std::uint32_t b = 0; b < table.Rows(); ++b)
                pairs.emplace_back(a, b);
        ExpectCompareRowsAgrees(columns, ranks, pairs);
    }
}

TEST(SortOrdersTest, RandomRowsAreRankedAsTheOrdersSayOnAnyNumberOfThreads)
{
    for (const Damage damage : {Damage::None, Damage::SamePaths, Damage::SlashRoots}) {
        SCOPED_TRACE(int(damage));
        Table table = RandomTable(damage == Damage::None ? 6000 : 2500, 3, damage);
        const OrderColumns columns = table.Columns();
        const SortRanks ranks = ComputeSortRanks(columns, 2);
        for (const SortColumn column : kColumns) {
            SCOPED_TRACE(int(column));
            const std::vector<std::uint32_t> expected = table.ReferenceOrder(column);
            ExpectRanks(RankOf(ranks, column), expected);
            ExpectSortsByRank(RankOf(ranks, column), expected);
        }
        for (const unsigned threads : {0u, 1u, 5u}) {
            const SortRanks again = ComputeSortRanks(columns, threads);
            for (const SortColumn column : kColumns)
                EXPECT_TRUE(RankOf(again, column) == RankOf(ranks, column)) << threads << " threads";
        }
        std::mt19937 random(5);
        std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
        for (int i = 0; i < 40000; ++i)
            pairs.emplace_back(random() % table.Rows(), random() % table.Rows());
        ExpectCompareRowsAgrees(columns, ranks, pairs);
    }
}

TEST(SortOrdersTest, NoRowsGiveEmptyRanks)
{
    Table table;
    const SortRanks ranks = ComputeSortRanks(table.Columns(), 2);
    for (const SortColumn column : kColumns)
        EXPECT_TRUE(RankOf(ranks, column).empty());
    EXPECT_TRUE(SortByRank({}, nullptr, 0, false).empty());
}

TEST(SortOrdersTest, RanksThatAreNotAPermutationStillSortWithoutAFault)
{
    // A damaged image: two rows share a rank and one rank is beyond the
    // rows; a row asked for may be beyond them too. Every row, a large
    // share of them and a few go different ways through the sort.
    struct Case {
        std::vector<std::uint32_t> rank;
        std::vector<std::uint32_t> given;
    };
    const std::vector<std::uint32_t> damaged = {3, 1, 3, 0, 0xFFFFFFF0u, 2};
    const std::vector<std::uint32_t> shared = {3, 1, 3, 0, 4, 2};
    const std::vector<Case> cases = {{damaged, {0, 1, 2, 3, 4, 5}}, {damaged, {5, 4, 3, 2, 1, 0, 9}},
                                     {damaged, {4, 3, 1}},          {shared, {0, 1, 2, 3, 4, 5}},
                                     {shared, {5, 2, 3, 0}},        {shared, {2, 0}}};
    for (const auto& [rank, given] : cases)
        for (const bool descending : {false, true}) {
            std::vector<std::uint32_t> rows = SortByRank(given, rank.data(), 6, descending);
            std::vector<std::uint32_t> rising(rows);
            if (descending)
                std::reverse(rising.begin(), rising.end());
            const auto rankOf = [&](std::uint32_t row) { return row < 6 && rank[row] < 6 ? rank[row] : kNone; };
            EXPECT_TRUE(std::is_sorted(rising.begin(), rising.end(),
                                       [&](std::uint32_t a, std::uint32_t b) { return rankOf(a) < rankOf(b); }))
                << testing::PrintToString(rows);
            std::sort(rows.begin(), rows.end());
            std::vector<std::uint32_t> same = given;
            std::sort(same.begin(), same.end());
            EXPECT_EQ(rows, same);
        }
}

} // namespace
