#include "image/ImageBinding.h"
#include "image/ImageKeeper.h"
#include "image/ImageOverlay.h"
#include "image/ImageRebuilder.h"
#include "image/OverlayLock.h"
#include "image/SearchImageBuilder.h"
#include "image/SectionSum.h"
#include "index/IndexDatabase.h"
#include "index/IndexFiles.h"
#include "indexer/FileType.h"
#include "platform/FileIdentity.h"
#include "platform/UniqueFd.h"
#include "query/CaseFold.h"
#include "query/NamePattern.h"
#include "search/ImageScan.h"
#include "search/Searcher.h"
#include "support/FileBytes.h"
#include "support/ResultLists.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// What a search returned, row by row, as the window would show it.
std::vector<std::string> Shown(const ResultList& list)
{
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < list.size(); ++i)
        rows.push_back(std::string(list.Name(i)) + " | " + std::string(list.Folder(i)) + " | " + list.FullPath(i) +
                       " | " + std::to_string(list.Type(i)) + " | " + std::to_string(list.Size(i)) + " | " +
                       std::to_string(list.Mdate(i)));
    return rows;
}

Names NamesOf(const ResultList& list)
{
    Names names;
    for (std::size_t i = 0; i < list.size(); ++i)
        names.emplace_back(list.Name(i));
    return names;
}

void Exec(sqlite3* db, const std::string& sql) { ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }

// An index whose names are as hostile as a disk's can be: letters with case
// beyond A–Z, bytes that are not UTF-8, the pattern's own wildcards, quotes,
// 255-byte names, folders at every depth; and rows no search may return (a
// NULL name, a parent that is not there), with gaps in the ids.
void MakeHostileIndex(const std::string& path)
{
    IndexDatabase db;
    ASSERT_EQ(db.Open(path), 1);
    db.Execute("BEGIN TRANSACTION");
    const std::int64_t root = db.InsertRow(0, "/", 0, FILETYPE_FOLDER, nullptr);
    const std::int64_t home = db.InsertRow(0, "/home", 0, FILETYPE_FOLDER, nullptr);
    const std::int64_t docs = db.InsertRow(root, "/Docs", 0, FILETYPE_FOLDER, nullptr);
    const std::int64_t ecole = db.InsertRow(docs, "/Docs/ÉCOLE Ünïcode", 0, FILETYPE_FOLDER, nullptr);
    const std::int64_t wild = db.InsertRow(home, "/home/100%_done", 0, FILETYPE_FOLDER, nullptr);
    const std::string longFolder = "/home/100%_done/" + std::string(255, 'f');
    const std::int64_t deep = db.InsertRow(wild, longFolder, 0, FILETYPE_FOLDER, nullptr);
    const std::int64_t bad = db.InsertRow(deep, longFolder + "/b\xe4" "d \xff", 0, FILETYPE_FOLDER, nullptr);
    const char* names[] = {
        "Übersicht.pdf", "übersicht.txt", "ÉCOLE.mp3", "école.ogg", "Москва.txt", "москва.DOC", "ΣΟΦΊΑ.zip",
        "σοφία", "ὈΔΥΣΣΕΎΣ final ς", "bad\xff.bin", "\xc3(.bin", "\xe9t\xe9 latin1.txt", "stray\x80\x80 cont",
        "e\xcc\x81 combining", "\xc3\xa9\x80 overlong", "\xc0\xaf slash", "100%.txt", "a_b.txt", "ab.txt", "a__b",
        "it's \"q\".mp3", "'; DROP TABLE files; --", "\u212Aelvin.exe", "ﬀ ligature", "İstanbul.png", "ß.txt",
        "ẞ.TXT", "😀 smile.png", "README", "readme.md", "ArmenianԱ", "x", "", "%", "_", "..", "a.b.c.tar.gz",
        "Ǆ titlecase", "ǅ", "ǆ", "ΐ", "µ micro", "Μ mu",
    };
    const std::int64_t folders[] = {root, docs, ecole, wild, deep, bad};
    const int types[] = {FILETYPE_DOCUMENT, FILETYPE_IMAGE, FILETYPE_ARCHIVE, FILETYPE_MUSIC, FILETYPE_PROGRAM,
                         FILETYPE_OTHER};
    int i = 0;
    for (const char* name : names) {
        const std::uint64_t mdate = 130000000000000000ull + static_cast<std::uint64_t>(i);
        db.InsertRow(folders[i % 6], name, i * 1000, types[i % 6], &mdate);
        ++i;
    }
    db.InsertRow(bad, std::string(251, 'n') + ".txt", 7, FILETYPE_DOCUMENT, nullptr);
    std::string multibyte;
    for (int k = 0; k < 63; ++k)
        multibyte += "Ä"; // two bytes each, 126 bytes
    db.InsertRow(ecole, multibyte + std::string(129, 'z'), 8, FILETYPE_OTHER, nullptr);
    const std::int64_t gone = db.InsertRow(docs, "/Docs/gone", 0, FILETYPE_FOLDER, nullptr);
    db.InsertRow(gone, "orphan.txt", 1, FILETYPE_DOCUMENT, nullptr);
    ASSERT_TRUE(db.Execute("COMMIT"));
    Exec(db.Handle(), "DELETE FROM files WHERE id = " + std::to_string(gone));      // a gap, and an orphan
    Exec(db.Handle(), "INSERT INTO files VALUES (1000, NULL, 3, 1, 5, 0)");          // no name
    Exec(db.Handle(), "INSERT INTO files VALUES (1001, 'after gap.txt', 3, 1, 5, 0)");
    Exec(db.Handle(), "INSERT INTO files VALUES (1002, 'child of later', 1003, 1, 5, 0)");
    Exec(db.Handle(), "INSERT INTO files VALUES (1003, '/Docs/later', 3, 0, 0, 0)");
}

// Writes the image of the index at `path` beside it, made from its table.
bool WriteImageOf(const std::string& path)
{
    const auto image = ImageKeeper(path).EnsureImage();
    EXPECT_TRUE(image) << image.Reason();
    return image.Ok();
}

class SearchImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeHostileIndex(m_index);
        m_sql.SetUseImage(false);
        ASSERT_TRUE(m_sql.Follow());
        ASSERT_TRUE(WriteImageOf(m_index));
        ASSERT_TRUE(m_image.Follow());
        ASSERT_TRUE(m_image.Image()) << m_image.ImageProblem();
    }

    TempFolder m_dir;
    const std::string m_index = m_dir / "index.db";
    Searcher m_sql{m_index};
    Searcher m_image{m_index};
};

TEST_F(SearchImageTest, ImageAndSqlReturnTheSameRowsInTheSameOrder)
{
    static const char* const kPieces[] = {
        "a", "b", "e", "s", "S", "k", "K", "x", "t", ".", " ", "txt", "TXT", "É", "é", "ü", "Ü", "ß", "ẞ", "σ", "Σ",
        "ς", "ί", "м", "М", "ОСК", "\xff", "\x80", "\xc3", "\xe4", "'", "\"", "\u212A", "😀", "Ä", "ä", "ǅ", "µ",
        "*", "*", "%", "_", "_", "__", "f", "n", "z", "100", "-",
    };
    std::mt19937 random(20261214);
    std::vector<std::string> needles = {"", "*", "%", "_", "%%", "a_b", "'", "\"", "/", "f*f", "%_%"};
    for (int n = 0; n < 300; ++n) {
        std::string needle;
        const int pieces = 1 + static_cast<int>(random() % 4);
        for (int p = 0; p < pieces; ++p)
            needle += kPieces[random() % std::size(kPieces)];
        needles.push_back(needle);
    }
    int found = 0;
    for (const std::string& needle : needles) {
        for (const int category : std::initializer_list<int>{0, FILETYPE_DOCUMENT, FILETYPE_IMAGE, FILETYPE_ARCHIVE, FILETYPE_MUSIC,
                                   FILETYPE_PROGRAM, FILETYPE_OTHER}) {
            const auto bySql = Listed(m_sql.Query(needle, category));
            const auto byImage = Listed(m_image.Query(needle, category));
            ASSERT_TRUE(bySql && byImage) << needle;
            ASSERT_EQ(Shown(*byImage), Shown(*bySql)) << "needle '" << needle << "', category " << category;
            found += static_cast<int>(byImage->size());
        }
    }
    EXPECT_GT(found, 1000) << "the needles find rows";
}

TEST_F(SearchImageTest, TheScanSplitAmongThreadsKeepsTableOrder)
{
    // A table large enough to be split, with finds in every stretch.
    TempFolder dir;
    IndexDatabase db;
    ASSERT_EQ(db.Open(dir / "big.db"), 1);
    db.Execute("BEGIN TRANSACTION");
    const std::int64_t root = db.InsertRow(0, "/", 0, FILETYPE_FOLDER, nullptr);
    for (int i = 0; i < 300000; ++i)
        db.InsertRow(root, "file " + std::to_string(i) + (i % 7 == 0 ? " Needle" : " hay"), i, i % 3, nullptr);
    ASSERT_TRUE(db.Execute("COMMIT"));
    Searcher searcher(dir / "big.db");
    searcher.SetUseImage(false);
    const auto bySql = Listed(searcher.Query("needle", 0));
    searcher.SetUseImage(true);
    ASSERT_TRUE(WriteImageOf(dir / "big.db"));
    for (const unsigned threads : {1u, 2u, 4u}) {
        searcher.SetSearchThreads(threads);
        for (const char* needle : {"needle", "NEEDLE", "e n", "9_ n", ""}) {
            const auto byImage = Listed(searcher.Query(needle, 0));
            ASSERT_TRUE(searcher.Image()) << searcher.ImageProblem();
            ASSERT_TRUE(byImage);
            std::vector<std::int64_t> sizes;
            for (std::size_t i = 0; i < byImage->size(); ++i)
                sizes.push_back(byImage->Size(i));
            EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end())) << needle << " with " << threads;
        }
        const auto byImage = Listed(searcher.Query("needle", 0));
        EXPECT_EQ(Shown(*byImage), Shown(*bySql)) << threads << " threads";
    }
}

TEST_F(SearchImageTest, FoldersMatchOnTheirOwnNameAndLettersFoldBeyondAToZ)
{
    const struct {
        const char* needle;
        Names expected;
    } cases[] = {
        {"übersicht", {"Übersicht.pdf", "übersicht.txt"}},
        {"ÜBERSICHT.PDF", {"Übersicht.pdf"}},
        {"école", {"ÉCOLE Ünïcode", "ÉCOLE.mp3", "école.ogg"}}, // a folder by its own name
        {"москва", {"Москва.txt", "москва.DOC"}},
        {"ΣΟΦΊΑ", {"ΣΟΦΊΑ.zip", "σοφία"}},
        {"σ final σ", {"ὈΔΥΣΣΕΎΣ final ς"}}, // final sigma folds to sigma
        {"kelvin", {"\u212Aelvin.exe"}},
        {"ẞ", {"ß.txt", "ẞ.TXT"}},
        {"docs", {"Docs"}},                      // not every row below /Docs
        {"100%_done", {"100%_done"}},
        {"/", {}},                               // no own name holds a '/'
        {"Docs/", {}},
        {"b\xe4" "d \xff", {"b\xe4" "d \xff"}},        // bytes that are not UTF-8 match by their bytes
        {"B\xe4" "D", {"b\xe4" "d \xff"}},
        {"b\xc3\xa4" "d", {}},                   // "bäd" in UTF-8 is not the byte 0xE4
        {"bad\xef\xbf\xbd", {}},                 // nor does U+FFFD stand for a bad byte
        {"\xe9t\xe9", {"\xe9t\xe9 latin1.txt"}},
        {"_t_ latin", {"\xe9t\xe9 latin1.txt"}}, // '_' is one byte that is not UTF-8
        {"ab_txt", {"ab.txt"}},                  // '_' is any one character
        {"a_b", {"a_b.txt", "a.b.c.tar.gz", "İstanbul.png"}},
        {"a__b", {"a__b"}},
        {"\xc3\xa9", {"ÉCOLE Ünïcode", "ÉCOLE.mp3", "école.ogg"}}, // é, not the longer character "é\x80"
        {"\xc3\xa9\x80", {"\xc3\xa9\x80 overlong"}},
        {"\x80\x80", {"stray\x80\x80 cont"}},
        {"😀", {"😀 smile.png"}},
        {"\xc7\x84", {"Ǆ titlecase", "ǅ", "ǆ"}}, // Ǆ, ǅ and ǆ fold alike
        {"µ", {"µ micro", "Μ mu"}},               // the micro sign folds to mu
    };
    for (Searcher* db : {&m_sql, &m_image}) {
        for (const auto& c : cases) {
            const auto results = Listed(db->Query(c.needle, 0));
            ASSERT_TRUE(results);
            Names names = NamesOf(*results);
            Names expected = c.expected;
            std::sort(names.begin(), names.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(names, expected) << "needle '" << c.needle << "' " << (db == &m_sql ? "by SQL" : "by image");
        }
    }
}

// The timings file after a search from the image reads as after the same
// search through SQL: the steps, one a row found and one more, the rows
// made results, and the search as a whole.
TEST_F(SearchImageTest, ImageSearchesWriteTheTimingsOfASearchThroughSql)
{
    const auto linesAfter = [&](Searcher& searcher, const char* needle) {
        const std::string path = m_dir / "timings.txt";
        std::filesystem::remove(path);
        searcher.SetTimingsPath(path);
        const auto results = Listed(searcher.Query(needle, 0));
        EXPECT_TRUE(results);
        std::vector<std::string> lines;
        for (const std::string& line : FileLines(path))
            lines.push_back(line.substr(0, line.find(", elapsed")) + line.substr(line.find(", count")));
        return std::make_pair(lines, results ? results->size() : 0);
    };
    for (const char* needle : {"e", "no such name"}) {
        const auto [lines, found] = linesAfter(m_image, needle);
        const std::string rows = std::to_string(found);
        EXPECT_EQ(lines, (std::vector<std::string>{"timer: sqlite3_step (3), count: " + std::to_string(found + 1) + "\r",
                                                   "timer: ProcessRow (2), count: " + rows + "\r",
                                                   "timer: Query total (1), count: 1\r"}))
            << needle;
        EXPECT_EQ(lines, linesAfter(m_sql, needle).first) << needle;
    }
}

TEST_F(SearchImageTest, RowsWithoutNameOrParentAreNeverFound)
{
    const auto all = Listed(m_image.Query("", 0));
    ASSERT_TRUE(all);
    for (std::size_t i = 0; i < all->size(); ++i) {
        EXPECT_NE(all->Name(i), "orphan.txt");
        EXPECT_NE(all->Folder(i), "") << all->Name(i) << ": a root or nameless row";
    }
    EXPECT_EQ(NamesOf(*Listed(m_image.Query("after gap", 0))), Names{"after gap.txt"});
    EXPECT_EQ(NamesOf(*Listed(m_image.Query("child of", 0))), Names{"child of later"}) << "a parent after its child";
    EXPECT_EQ(Listed(m_image.Query("child of", 0))->Folder(0), "/Docs/later");
}

TEST(FindBytesTest, FindsWhatAPlainSearchFinds)
{
    std::mt19937 random(3);
    for (int n = 0; n < 3000; ++n) {
        std::string haystack(random() % 300, 'a');
        for (char& c : haystack)
            c = "abc\0\xff"[random() % 5];
        std::string needle(1 + random() % 6, 'a');
        for (char& c : needle)
            c = "abc\xff"[random() % 4];
        ASSERT_EQ(FindBytes(haystack, needle), std::string_view(haystack).find(needle))
            << "needle of " << needle.size() << " in " << haystack.size() << " bytes";
    }
}

// A filter with blocks of a few hundred bytes, over names of letters with
// case beyond A–Z and bytes that are not UTF-8: whatever the needle, the
// blocks it leaves out hold no match, so the rows found are the full scan's.
TEST(BlockFilterTest, NeverLosesARowTheFullScanFinds)
{
    static const char* const kPieces[] = {"a", "B", "x", "Y", "q", "k", "\u212A", "é", "É", "ß", "ẞ", "σ", "Σ", "ς",
                                          "Ö", "ö", "😀", "\xff", "\xc3", ".txt", " ", "%", "_"};
    std::mt19937 random(1214);
    auto text = [&](int pieces) {
        std::string made;
        for (int p = 0; p < pieces; ++p)
            made += kPieces[random() % std::size(kPieces)];
        return made;
    };
    std::vector<std::string> names;
    for (int i = 0; i < 120000; ++i)
        names.push_back(text(2 + static_cast<int>(random() % 9)) + std::to_string(i));
    auto build = [&](std::uint32_t blockBytes) {
        SearchImageBuilder builder(blockBytes);
        const std::string_view rootName = "/";
        const std::uint32_t root = builder.Add(1, SearchImageBuilder::kNoRow, &rootName, FILETYPE_FOLDER, 0, 0);
        std::int64_t id = 2;
        for (const std::string& name : names) {
            const std::string_view view = name;
            builder.Add(id, root, &view, id % 2 ? FILETYPE_DOCUMENT : FILETYPE_FOLDER, 0, 0);
            ++id;
        }
        return builder;
    };
    SearchImageBuilder filteredBuilder = build(256);
    const auto builtFiltered = filteredBuilder.Build();
    const auto builtWhole = build(0).Build();
    ASSERT_TRUE(builtFiltered && builtWhole);
    const auto& filtered = *builtFiltered;
    const auto& whole = *builtWhole;
    ASSERT_TRUE(filtered->Filter().Present());
    ASSERT_GT(filtered->Filter().Blocks(), 1000u);
    ASSERT_FALSE(whole->Filter().Present()) << "an image made without the filter";

    // The same image with its filter damaged (the block rows no longer end
    // at the row count) leaves the filter unused and still answers.
    TempFolder dir;
    const std::string path = dir / "damaged.image";
    {
        const UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(filteredBuilder.Write(fd.Get()));
        image_format::Header header;
        ASSERT_EQ(pread(fd.Get(), &header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
        for (std::uint32_t i = 0; i < header.sectionCount; ++i)
            if (header.sections[i].kind == image_format::kBlockRows) {
                const std::uint32_t wrong = 7;
                ASSERT_EQ(pwrite(fd.Get(), &wrong, 4, static_cast<off_t>(header.sections[i].offset +
                                                                            header.sections[i].length - 4)),
                          4);
            }
    }
    const auto opened = SearchImage::Open(path);
    ASSERT_TRUE(opened) << opened.Reason();
    const auto& damaged = *opened;
    EXPECT_FALSE(damaged->Filter().Present());

    std::vector<std::string> needles = {"quetzal", "k\u212A", "ẞSS", "σς", "😀😀", "\xff\xc3", "ab", "a%b", "a_b_",
                                        "%x%y%", "txt", ".TXT 1", "99999", "12345", "É1"};
    for (int n = 0; n < 400; ++n)
        needles.push_back(text(1 + static_cast<int>(random() % 4)) + (n % 3 ? "" : std::to_string(random() % 9999)));
    std::size_t found = 0;
    std::size_t narrowed = 0;
    for (const std::string& needle : needles) {
        const NamePattern pattern("%" + needle + "%");
        for (const int category : {0, static_cast<int>(FILETYPE_DOCUMENT)}) {
            const auto expected = SearchImageRows(*whole, pattern, category, 1);
            for (const unsigned threads : {1u, 2u, 3u})
                ASSERT_EQ(SearchImageRows(*filtered, pattern, category, threads), expected)
                    << "needle '" << needle << "', category " << category << ", " << threads << " threads";
            ASSERT_EQ(SearchImageRows(*damaged, pattern, category, 2), expected) << "needle '" << needle << "'";
            found += expected.size();
        }
        const auto stretches = filtered->Filter().Candidates(pattern.LongestLiteral(), filtered->RowCount());
        std::uint32_t rows = 0;
        for (const auto& [first, last] : stretches)
            rows += last - first;
        narrowed += rows < filtered->RowCount() / 4;
    }
    EXPECT_GT(found, 100000u) << "the needles find rows";
    EXPECT_GT(narrowed, needles.size() / 4) << "the filter leaves most blocks out for many needles";
}

// Compares the matcher with SQLite's own LIKE where both mean the same:
// names and patterns whose letters are ASCII or have no other case.
TEST(NamePatternTest, AgreesWithLikeWhereCaseFoldingIsTheSame)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_stmt* like = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ?1 LIKE ?2", -1, &like, nullptr), SQLITE_OK);
    static const char* const kNamePieces[] = {"a", "b", "A", "B", "é", "€", "😀", ".", "%", "_", "x"};
    static const char* const kPatternPieces[] = {"a", "b", "B", "é", "€", "😀", ".", "%", "_", "%", "_", "x"};
    std::mt19937 random(7);
    for (int n = 0; n < 20000; ++n) {
        std::string name;
        std::string pattern;
        for (int i = static_cast<int>(random() % 7); i > 0; --i)
            name += kNamePieces[random() % std::size(kNamePieces)];
        for (int i = static_cast<int>(random() % 5); i > 0; --i)
            pattern += kPatternPieces[random() % std::size(kPatternPieces)];
        sqlite3_reset(like);
        sqlite3_bind_text(like, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(like, 2, pattern.c_str(), static_cast<int>(pattern.size()), SQLITE_TRANSIENT);
        ASSERT_EQ(sqlite3_step(like), SQLITE_ROW);
        std::string folded;
        AppendFolded(name, folded);
        ASSERT_EQ(NamePattern(pattern).Matches(folded), sqlite3_column_int(like, 0) == 1)
            << "name '" << name << "' pattern '" << pattern << "'";
    }
    sqlite3_finalize(like);
    sqlite3_close(db);
}

class ImageBindingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeHostileIndex(m_index);
        // As an indexing run leaves it: stamped, with its image beside it.
        Stamp(m_index, 12345);
        ASSERT_TRUE(Rebuild(m_index));
        m_expected = Expected();
    }

    static void Stamp(const std::string& path, int stamp)
    {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        Exec(db, "PRAGMA user_version=" + std::to_string(stamp));
        sqlite3_close(db);
    }
    static bool Rebuild(const std::string& path) { return WriteImageOf(path); }
    std::vector<std::string> Expected()
    {
        Searcher db(m_index);
        EXPECT_TRUE(db.Follow());
        EXPECT_TRUE(db.Image()) << db.ImageProblem();
        return Shown(*Listed(db.Query("e", 0)));
    }
    // Opens the index and checks the image is refused and the search still right.
    void ExpectRefused(const char* what)
    {
        Searcher db(m_index);
        ASSERT_TRUE(db.Follow());
        EXPECT_FALSE(db.Image()) << what;
        EXPECT_NE(db.ImageProblem(), "") << what;
        EXPECT_EQ(Shown(*Listed(db.Query("e", 0))), m_expected) << what;
    }

    TempFolder m_dir;
    const std::string m_index = m_dir / "index.db";
    const std::string m_imagePath = ImagePathOf(m_index);
    std::vector<std::string> m_expected;
};

TEST_F(ImageBindingTest, AnImageOfAnotherIndexIsNeverUsed)
{
    // Another run's index and image, its image put beside this index (a
    // crash between the two renames).
    const std::string other = m_dir / "other.db";
    {
        IndexDatabase db;
        ASSERT_EQ(db.Open(other), 1);
        db.Execute("BEGIN TRANSACTION");
        db.InsertRow(db.InsertRow(0, "/", 0, 0, nullptr), "elsewhere.txt", 1, 1, nullptr);
        db.Execute("COMMIT");
    }
    Stamp(other, 999);
    ASSERT_TRUE(Rebuild(other));
    std::filesystem::rename(ImagePathOf(other), m_imagePath);
    ExpectRefused("another run's image");

    // The index replaced by one without a stamp (an older program's): its
    // own image is refused once the file it was made from changed.
    ASSERT_TRUE(Rebuild(m_index));
    Stamp(m_index, 0);
    ExpectRefused("a stamped image beside an unstamped index");
    ASSERT_TRUE(Rebuild(m_index));
    EXPECT_EQ(Expected(), m_expected) << "an unstamped index gets an image of its own";
    const std::string copy = m_dir / "copy.db";
    std::filesystem::copy_file(m_index, copy);
    std::filesystem::rename(copy, m_index); // the same rows in another file
    ExpectRefused("an unstamped index replaced");
}

TEST_F(ImageBindingTest, AnIndexChangedInPlaceLeavesItsImageBehind)
{
    Searcher reader(m_index);
    ASSERT_TRUE(reader.Follow());
    ASSERT_TRUE(reader.Image());
    EXPECT_TRUE(NamesOf(*Listed(reader.Query("added in place", 0))).empty());

    // Another connection changes the table in place, as a writer keeping
    // the index up to date would; the stamp stays as it was.
    sqlite3* writer = nullptr;
    ASSERT_EQ(sqlite3_open(m_index.c_str(), &writer), SQLITE_OK);
    Exec(writer, "INSERT INTO files (filename, parent, type, size, mdate) VALUES ('added in place.txt', 3, 1, 1, 0)");
    sqlite3_close(writer);

    EXPECT_EQ(NamesOf(*Listed(reader.Query("added in place", 0))), Names{"added in place.txt"}) << "by SQL, at once";
    EXPECT_NE(reader.ImageProblem(), "");
    Searcher later(m_index);
    ASSERT_TRUE(later.Follow());
    EXPECT_FALSE(later.Image());
    ASSERT_TRUE(Rebuild(m_index));
    EXPECT_EQ(NamesOf(*Listed(later.Query("added in place", 0))), Names{"added in place.txt"});
    EXPECT_TRUE(later.Image()) << "an image written since the last search is taken: " << later.ImageProblem();
    // A reader already on an image takes the new one at its next search.
    EXPECT_EQ(NamesOf(*Listed(reader.Query("added in place", 0))), Names{"added in place.txt"});
    EXPECT_EQ(reader.ImageProblem(), "");
}

// A live writer commits a batch, then writes the overlay of its rows,
// holding the index file between the two: a search in that moment waits
// for the overlay and answers from it, not through SQL.
TEST_F(ImageBindingTest, ASearchBetweenACommitAndItsOverlayWaitsForTheOverlay)
{
    Searcher reader(m_index);
    ASSERT_TRUE(reader.Follow());
    ASSERT_TRUE(reader.Image());

    const UniqueFd indexFile(open(m_index.c_str(), O_RDONLY | O_CLOEXEC));
    std::promise<void> committed;
    std::promise<void> searching;
    std::thread writer([&] {
        sqlite3* db = nullptr;
        sqlite3_open(m_index.c_str(), &db);
        ImageKeeper keeper(m_index);
        EXPECT_TRUE(keeper.Adopt(db));
        const OverlayLock hold(indexFile.Get());
        Exec(db, "INSERT INTO files (id, filename, parent, type, size, mdate) VALUES (5000, 'added live.txt', 3, 1, 1, 0)");
        committed.set_value();
        searching.get_future().wait(); // the overlay comes once the search is under way
        keeper.NoteChanges({{5000}, {}, {}});
        EXPECT_TRUE(keeper.AfterBatch(db));
        sqlite3_close(db);
    });
    committed.get_future().wait();
    searching.set_value();
    const auto found = Listed(reader.Query("added live", 0));
    writer.join();
    EXPECT_EQ(NamesOf(*found), Names{"added live.txt"});
    EXPECT_EQ(reader.ImageProblem(), "") << "searched through SQL";
}

// An overlay that does not complete the image (another image's, or one
// whose header is damaged), or a writer that holds the index past the wait
// without writing one: the search goes through SQL, with every row the
// index holds, and says why.
TEST_F(ImageBindingTest, AnOverlayThatCannotBeTrustedIsPassedOver)
{
    // An overlay made for another index's image.
    const std::string other = m_dir / "other.db";
    {
        IndexDatabase db;
        ASSERT_EQ(db.Open(other), 1);
        db.Execute("BEGIN TRANSACTION");
        db.InsertRow(db.InsertRow(0, "/", 0, 0, nullptr), "elsewhere.txt", 1, 1, nullptr);
        db.Execute("PRAGMA user_version = 999");
        db.Execute("COMMIT");
    }
    ASSERT_TRUE(Rebuild(other));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    ImageKeeper otherKeeper(other);
    ASSERT_TRUE(otherKeeper.Adopt(db));
    Exec(db, "INSERT INTO files (id, filename, parent, type, size, mdate) VALUES (50, 'other live.txt', 1, 1, 1, 0)");
    otherKeeper.NoteChanges({{50}, {}, {}});
    ASSERT_TRUE(otherKeeper.AfterBatch(db));
    sqlite3_close(db);

    // This index changed in place, its overlay missing, foreign or damaged.
    ASSERT_EQ(sqlite3_open(m_index.c_str(), &db), SQLITE_OK);
    Exec(db, "INSERT INTO files (id, filename, parent, type, size, mdate) VALUES (5000, 'added live.txt', 3, 1, 1, 0)");
    sqlite3_close(db);
    const auto expectSql = [&](const char* what) {
        Searcher reader(m_index);
        const auto found = Listed(reader.Query("live", 0));
        ASSERT_TRUE(found) << what;
        EXPECT_EQ(NamesOf(*found), Names{"added live.txt"}) << what;
        EXPECT_FALSE(reader.Image()) << what;
        EXPECT_NE(reader.ImageProblem(), "") << what;
    };
    std::filesystem::copy_file(OverlayPathOf(other), OverlayPathOf(m_index));
    expectSql("another image's overlay");
    std::string bytes = FileBytes(OverlayPathOf(m_index));
    bytes[24] ^= 0x40; // inside the header
    std::ofstream(OverlayPathOf(m_index), std::ios::binary | std::ios::trunc) << bytes;
    expectSql("a damaged overlay");
    std::filesystem::remove(OverlayPathOf(m_index));

    // A writer that holds the index and never writes its overlay is waited
    // for a moment only.
    const UniqueFd indexFile(open(m_index.c_str(), O_RDONLY | O_CLOEXEC));
    const OverlayLock hold(indexFile.Get());
    expectSql("a writer holding the index");
}

TEST_F(ImageBindingTest, ADamagedOrMissingImageIsNeverUsed)
{
    std::string bytes = FileBytes(m_imagePath);
    auto write = [&](const std::string& content) { std::ofstream(m_imagePath, std::ios::binary | std::ios::trunc) << content; };

    write(bytes.substr(0, bytes.size() - 1));
    ExpectRefused("truncated by a byte");
    write(bytes.substr(0, 100));
    ExpectRefused("truncated inside its header");
    write("");
    ExpectRefused("empty");
    std::string damaged = bytes;
    damaged[20] ^= 1; // inside the header
    write(damaged);
    ExpectRefused("a damaged header");
    damaged = bytes;
    damaged[3] = 'X';
    write(damaged);
    ExpectRefused("another format");
    std::filesystem::remove(m_imagePath);
    ExpectRefused("missing");
    std::filesystem::create_directory(m_imagePath);
    ExpectRefused("a folder");
    std::filesystem::remove(m_imagePath);

    // Names cut short or offsets gone wrong in the body give wrong names at
    // worst, never a read outside the image.
    damaged = bytes;
    for (std::size_t i = 4096; i < damaged.size(); i += 7)
        damaged[i] = static_cast<char>(0xFF);
    write(damaged);
    Searcher db(m_index);
    ASSERT_TRUE(db.Follow());
    for (const char* needle : {"", "e", "a_b", "\xff"})
        if (const auto results = Listed(db.Query(needle, 0)))
            for (std::size_t i = 0; i < results->size(); ++i)
                results->FullPath(i);
}

TEST_F(ImageBindingTest, AMissingOrForeignImageIsRebuiltInTheBackground)
{
    std::filesystem::remove(m_imagePath);
    Searcher db(m_index);
    ASSERT_TRUE(db.Follow());
    ASSERT_FALSE(db.Image());
    EXPECT_EQ(Shown(*Listed(db.Query("e", 0))), m_expected) << "answered by SQL meanwhile";

    ImageRebuilder rebuilder;
    ASSERT_TRUE(rebuilder.Start(m_index));
    EXPECT_FALSE(rebuilder.Start(m_index)) << "one rebuild per object";
    rebuilder.Join();
    ASSERT_TRUE(rebuilder.IsFinished());
    ASSERT_TRUE(rebuilder.Outcome()) << rebuilder.Outcome().Reason();
    EXPECT_EQ(Shown(*Listed(db.Query("e", 0))), m_expected);
    EXPECT_TRUE(db.Image()) << "the next search takes the image";

    // Written beside the index, private to the user, with nothing else left.
    struct stat st;
    ASSERT_EQ(stat(m_imagePath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir.Path()))
        files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"index.db", "index.db.image"}));

    Searcher reopened(m_index);
    ASSERT_TRUE(reopened.Follow());
    EXPECT_TRUE(reopened.Image()) << reopened.ImageProblem();

    // A rebuild of an index that is not there fails with its reason and writes nothing.
    ImageRebuilder failing;
    ASSERT_TRUE(failing.Start(m_dir / "missing.db"));
    failing.Join();
    EXPECT_FALSE(failing.Outcome());
    EXPECT_NE(failing.Outcome().Reason(), "");
    EXPECT_FALSE(std::filesystem::exists(m_dir / "missing.db.image"));
}

TEST_F(ImageBindingTest, AListOutlivesItsIndexAndImage)
{
    auto db = std::make_unique<Searcher>(m_index);
    ASSERT_TRUE(db->Follow());
    ASSERT_TRUE(db->Image());
    auto results = Listed(db->Query("e", 0));
    ASSERT_TRUE(results);
    db.reset();
    std::filesystem::remove(m_index);
    std::filesystem::remove(m_imagePath);
    EXPECT_EQ(Shown(*results), m_expected);
    EXPECT_LE(results->ByteSize(), sizeof(ResultList) + 8 * results->size());
}

// A writer killed while it wrote an image leaves its unfinished file: a
// sweep takes it once nobody holds it and it has been still for a minute,
// and nothing else.
TEST(SweepUnfinishedFilesTest, RemovesOnlyWhatAKilledWriterLeft)
{
    TempFolder folder;
    const auto old = [&](const std::string& name) {
        const std::string path = folder.WriteFile(name, "partial");
        const timespec times[2] = {{0, UTIME_OMIT}, {time(nullptr) - 3600, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
        return path;
    };
    const std::string leftover = old("index.db.image.a1B2c3");
    const std::string overlayLeftover = old("index.db.overlay.a1B2c3");
    const std::string held = old("index.db.image.Held00");
    const UniqueFd holder(open(held.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(flock(holder.Get(), LOCK_EX), 0); // a writer still at work, slowly
    const std::vector<std::string> kept = {
        folder.WriteFile("index.db.image.Fresh1"), // a writer that has not taken its lock yet
        old("index.db.image.toolong7"),  old("index.db.image.sh0rt"), old("index.db.image.a-b_c."),
        old("other.db.image.a1B2c3"),    old("index.db.image"),       old("index.db.overlay"),
    };

    ImageKeeper keeper(folder / "index.db");
    const std::time_t now = time(nullptr);
    const auto due = keeper.SweepLeftovers(now);
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_FALSE(std::filesystem::exists(overlayLeftover));
    EXPECT_TRUE(std::filesystem::exists(held));
    for (const std::string& path : kept)
        EXPECT_TRUE(std::filesystem::exists(path)) << path;

    // The file nobody held was too young to be taken: a sweep once it has
    // been still for a minute takes it, and no later sweep is due then.
    ASSERT_TRUE(due);
    EXPECT_GE(due->count(), 59);
    EXPECT_LE(due->count(), 60);
    EXPECT_EQ(keeper.SweepLeftovers(now + due->count() - 1), std::chrono::seconds(1));
    EXPECT_TRUE(std::filesystem::exists(kept[0])) << "taken before its minute was up";
    EXPECT_EQ(keeper.SweepLeftovers(now + due->count()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(kept[0]));
    EXPECT_TRUE(std::filesystem::exists(held));
    for (std::size_t i = 1; i < kept.size(); ++i)
        EXPECT_TRUE(std::filesystem::exists(kept[i])) << kept[i];
}

// Every flipped bit anywhere in the bytes, and bytes added or cut at the
// end, change the sum: a sum that skipped a section's last few bytes, or a
// lane, would leave damage there unseen.
TEST(SectionSumTest, EveryBitOfEveryLengthCounts)
{
    for (const std::size_t length : {0u, 1u, 7u, 8u, 9u, 31u, 32u, 33u, 40u, 63u, 64u, 100u}) {
        std::string bytes(length, '\0');
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<char>(i * 37 + 11);
        const std::uint64_t sum = SectionSum(bytes);
        for (std::size_t bit = 0; bit < length * 8; ++bit) {
            std::string flipped = bytes;
            flipped[bit / 8] ^= static_cast<char>(1 << (bit % 8));
            ASSERT_NE(SectionSum(flipped), sum) << length << " bytes, bit " << bit;
        }
        EXPECT_NE(SectionSum(bytes + '\0'), sum) << length << " bytes and a zero";
        if (length > 0) {
            EXPECT_NE(SectionSum(bytes.substr(0, length - 1)), sum) << length << " bytes less one";
        }
    }
    EXPECT_EQ(SectionSum("the same bytes"), SectionSum(std::string("the same bytes"))) << "a sum of the bytes alone";
}

// The sections of the image or overlay file at `path`, as its header lists them.
std::vector<image_format::Section> SectionsOf(const std::string& path)
{
    image_format::Header header;
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(pread(fd.Get(), &header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
    return {header.sections, header.sections + std::min(header.sectionCount, image_format::kMaxSections)};
}

// Flips a byte in the middle of the section `kind` of the file at `path`, in
// place, as a disk's damage would.
void FlipByteIn(const std::string& path, image_format::SectionKind kind)
{
    for (const image_format::Section& section : SectionsOf(path)) {
        if (section.kind != kind)
            continue;
        ASSERT_GT(section.length, 0u);
        const UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
        const auto at = static_cast<off_t>(section.offset + section.length / 2);
        char byte = 0;
        ASSERT_EQ(pread(fd.Get(), &byte, 1, at), 1);
        byte ^= 0x10;
        ASSERT_EQ(pwrite(fd.Get(), &byte, 1, at), 1);
        return;
    }
    FAIL() << "no section of kind " << kind;
}

// The file at `path` as a writer from before the sections' sums leaves it.
void DropSums(const std::string& path)
{
    image_format::Header header;
    const UniqueFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(pread(fd.Get(), &header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
    ASSERT_EQ(header.sections[header.sectionCount - 1].kind, image_format::kSectionSums);
    --header.sectionCount;
    header.checksum = image_format::HeaderChecksum(header);
    ASSERT_EQ(pwrite(fd.Get(), &header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
}

// A byte damaged inside a section of the image: the image's header still
// holds, so only the sums find it. A searcher that checks refuses the image,
// says which section, and answers what SQL answers; a searcher that does
// not (the command line's) answers from the image as it always has; and the
// background rebuild makes the image again, which the checking searcher
// then takes.
TEST_F(ImageBindingTest, ADamagedSectionOfTheImageIsFoundNamedAndMadeAgain)
{
    const std::string pristine = FileBytes(m_imagePath);
    const struct {
        image_format::SectionKind kind;
        const char* named;
    } cases[] = {
        {image_format::kNames, "'names'"},
        {image_format::kParents, "'parents'"},
        {image_format::kFolded, "'folded names'"},
        {image_format::kBlockSlices, "'block filter'"},
        {image_format::kFolderRanks, "'folder order'"},
        {image_format::kIds, "'ids'"},
    };
    for (const auto& damage : cases) {
        SCOPED_TRACE(damage.named);
        std::filesystem::remove(m_imagePath); // a new file each time: as another disk's damage would be
        std::ofstream(m_imagePath, std::ios::binary) << pristine;
        FlipByteIn(m_imagePath, damage.kind);

        const auto image = SearchImage::Open(m_imagePath);
        ASSERT_TRUE(image) << "the header holds: " << image.Reason();
        EXPECT_TRUE((*image)->Verifiable());
        const Status verified = (*image)->Verify();
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.Code(), ErrorCode::Damaged);
        EXPECT_NE(verified.Reason().find(damage.named), std::string::npos) << verified.Reason();

        Searcher checking(m_index);
        checking.SetVerifyImages(true);
        EXPECT_EQ(Shown(*Listed(checking.Query("e", 0))), m_expected);
        EXPECT_FALSE(checking.Image());
        EXPECT_NE(checking.ImageProblem().find(damage.named), std::string::npos) << checking.ImageProblem();

        Searcher unchecked(m_index);
        ASSERT_TRUE(Listed(unchecked.Query("e", 0)));
        EXPECT_TRUE(unchecked.Image()) << "the command line reads only what it needs: " << unchecked.ImageProblem();

        ImageRebuilder rebuilder;
        ASSERT_TRUE(rebuilder.Start(m_index));
        rebuilder.Join();
        ASSERT_TRUE(rebuilder.Outcome()) << rebuilder.Outcome().Reason();
        EXPECT_TRUE((*rebuilder.Outcome())->Verify());
        EXPECT_EQ(Shown(*Listed(checking.Query("e", 0))), m_expected);
        EXPECT_TRUE(checking.Image()) << "the image made again is taken: " << checking.ImageProblem();
    }

    // The live index, adopting a damaged image, makes it again too.
    FlipByteIn(m_imagePath, image_format::kNames);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(m_index.c_str(), &db), SQLITE_OK);
    EXPECT_TRUE(ImageKeeper(m_index).Adopt(db));
    sqlite3_close(db);
    const auto adopted = SearchImage::Open(m_imagePath);
    ASSERT_TRUE(adopted) << adopted.Reason();
    EXPECT_TRUE((*adopted)->Verify());
}

// An image written before the sums cannot be checked: it is trusted, as it
// always was, by the searcher that checks and by the rebuild, which keeps it.
TEST_F(ImageBindingTest, AnImageWithoutSumsIsTrustedAsBefore)
{
    DropSums(m_imagePath);
    const auto image = SearchImage::Open(m_imagePath);
    ASSERT_TRUE(image) << image.Reason();
    EXPECT_FALSE((*image)->Verifiable());
    EXPECT_TRUE((*image)->Verify());

    Searcher checking(m_index);
    checking.SetVerifyImages(true);
    EXPECT_EQ(Shown(*Listed(checking.Query("e", 0))), m_expected);
    EXPECT_TRUE(checking.Image()) << checking.ImageProblem();

    const FileIdentity before = FileIdentity::OfPath(m_imagePath);
    ASSERT_TRUE(ImageKeeper(m_index).EnsureImage());
    EXPECT_TRUE(FileIdentity::OfPath(m_imagePath).IsSameFile(before)) << "kept, not made again";
}

// A byte damaged inside a section of the overlay of rows changed in place:
// a searcher that checks goes through SQL, with every row the index holds,
// until the writer's next overlay, which it takes.
TEST_F(ImageBindingTest, ADamagedSectionOfTheOverlayIsFoundAndPassedOver)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(m_index.c_str(), &db), SQLITE_OK);
    ImageKeeper keeper(m_index);
    ASSERT_TRUE(keeper.Adopt(db));
    const auto change = [&](int id, const std::string& name) {
        Exec(db, "INSERT INTO files (id, filename, parent, type, size, mdate) VALUES (" + std::to_string(id) + ", '" +
                     name + "', 3, 1, 1, 0)");
        keeper.NoteChanges({{id}, {}, {}});
        ASSERT_TRUE(keeper.AfterBatch(db));
    };
    change(5000, "added live.txt");
    const std::string overlayPath = OverlayPathOf(m_index);
    const std::string pristine = FileBytes(overlayPath);
    const struct {
        image_format::SectionKind kind;
        const char* named;
    } cases[] = {
        {image_format::kNames, "'names'"},
        {image_format::kParents, "'parents'"},
        {image_format::kMaskedIds, "'masked ids'"},
    };
    for (const auto& damage : cases) {
        SCOPED_TRACE(damage.named);
        std::filesystem::remove(overlayPath);
        std::ofstream(overlayPath, std::ios::binary) << pristine;
        FlipByteIn(overlayPath, damage.kind);

        Searcher checking(m_index);
        checking.SetVerifyImages(true);
        const auto found = Listed(checking.Query("live", 0));
        ASSERT_TRUE(found);
        EXPECT_EQ(NamesOf(*found), Names{"added live.txt"});
        EXPECT_FALSE(checking.Image());
        EXPECT_NE(checking.ImageProblem().find("overlay"), std::string::npos) << checking.ImageProblem();
        EXPECT_NE(checking.ImageProblem().find(damage.named), std::string::npos) << checking.ImageProblem();

        Searcher unchecked(m_index);
        ASSERT_TRUE(Listed(unchecked.Query("live", 0)));
        EXPECT_TRUE(unchecked.Image()) << unchecked.ImageProblem();
    }

    Searcher checking(m_index);
    checking.SetVerifyImages(true);
    ASSERT_TRUE(Listed(checking.Query("live", 0)));
    ASSERT_FALSE(checking.Image());
    change(5001, "another live.txt");
    const auto found = Listed(checking.Query("live", 0));
    ASSERT_TRUE(found);
    EXPECT_EQ(NamesOf(*found), (Names{"added live.txt", "another live.txt"}));
    EXPECT_TRUE(checking.Image()) << "the next overlay is taken: " << checking.ImageProblem();
    sqlite3_close(db);
}

} // namespace
