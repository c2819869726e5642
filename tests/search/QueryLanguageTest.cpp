/*
 * Checks that a query finds the same rows by three routes: the Searcher over its image, the
 * Searcher over SQL, and a slow row-by-row evaluation written out here. The fixture writes a table
 * of awkward names, sizes and times, mirrors it in memory and has an image built from it. Random
 * queries are parsed for the plain evaluation and given as text to both searchers, and the id
 * lists must agree in content and order. The same queries run again after a batch of committed
 * changes. Two smaller tests cover highlighted spans and the reasons given for failing queries.
 */
#include "image/ImageKeeper.h"
#include "index/IndexDatabase.h"
#include "index/IndexTable.h"
#include "query/CaseFold.h"
#include "query/QueryParser.h"
#include "query/Regex.h"
#include "search/Searcher.h"
#include "support/ResultLists.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// 2026-12-14 12:00 in Berlin, a Monday.
constexpr std::time_t kNow = 1797246000;
// The parser and the searchers all get this one moment and home folder, so "dm:today" and
// "parent:~/Projects" mean the same to each of them, whatever the machine's clock says.
const QueryContext kContext{kNow, "/home/me"};

// Turns Unix seconds into 100-nanosecond ticks since 1601: 0 becomes 116444736000000000. Seconds
// are widened to 64 bits before the sum and the product.
std::int64_t FileTime(std::time_t seconds) { return (static_cast<std::int64_t>(seconds) + 11644473600LL) * 10'000'000; }

// Local midnight of the day `days` from kNow's.
std::time_t Midnight(int days, int months = 0)
{
    std::time_t now = kNow;
    std::tm local{};
    localtime_r(&now, &local);
    // Day and month may leave their range here, and mktime puts them right: from 14 December 2026,
    // -13 days is the 1st, and -347 days is 1 January.
    local.tm_mday += days;
    local.tm_mon += months;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // With -1, mktime works out whether summer time holds on the new date. Keeping December's flag
    // would put a summer midnight an hour off.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

// A row of the table as the test knows it.
struct Row {
    std::int64_t id;
    std::int64_t parent;
    std::string name; // a folder's full path, a file's own name
    // 0 marks a folder; the files made here have other values, which a category is compared with.
    int type;
    std::int64_t size;
    // In the ticks FileTime gives, not in seconds; the times a query covers are compared with it
    // directly.
    std::int64_t mdate;
};

// The language evaluated the plainest way there is, row by row over the
// table, apart from the program's own evaluator: what every search must give.
class Reference {
public:
    // Keeps a reference to the rows and pointers to its elements, so the vector must outlive this
    // object and must not grow or be reordered meanwhile.
    explicit Reference(const std::vector<Row>& rows) : m_rows(rows)
    {
        for (const Row& row : rows)
            m_byId[row.id] = &row;
    }

    // The ids of the findable rows `root` takes, in table order.
    std::vector<std::int64_t> Ids(const QueryNode& root, int category) const
    {
        std::vector<std::int64_t> ids;
        for (const Row& row : m_rows) {
            const auto parent = m_byId.find(row.parent);
            if (row.parent == 0 || parent == m_byId.end())
                continue; // a root, or a row whose folder is gone
            // Folder rows have type 0, so a category other than 0 leaves them out even where the
            // query would take them.
            if (category != 0 && row.type != category)
                continue;
            // The parent is a folder row, whose name is its full path, so Takes can build a file's
            // path without climbing further up.
            if (Takes(root, row, parent->second->name))
                ids.push_back(row.id);
        }
        return ids;
    }

private:
    static std::string Fold(std::string_view text)
    {
        // Folding is the program's own, as are the parser and the regular expressions; what is
        // evaluated independently is how the terms are applied and combined.
        std::string folded;
        AppendFolded(text, folded);
        return folded;
    }

    // The characters of `text`: a lead byte from 0xC0 up with the
    // continuation bytes after it, any other byte alone.
    static std::vector<std::string> Characters(std::string_view text)
    {
        std::vector<std::string> characters;
        for (std::size_t i = 0; i < text.size();) {
            std::size_t j = i + 1;
            // Bytes that are not UTF-8 still make characters: "\xc3(" splits into the byte C3 and
            // "(", because "(" is no continuation byte, and a lone FF stands by itself.
            if (static_cast<unsigned char>(text[i]) >= 0xC0)
                while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80)
                    ++j;
            characters.emplace_back(text.substr(i, j - i));
            i = j;
        }
        return characters;
    }

    // LIKE with backslash escapes, by backtracking over characters.
    static bool Like(const std::vector<std::string>& pattern, std::size_t p, const std::vector<bool>& plain,
                     const std::vector<std::string>& name, std::size_t n)
    {
        // The pattern must use up the whole name, so a text that may sit anywhere in it needs a
        // "%" at each end.
        if (p == pattern.size())
            return n == name.size();
        if (!plain[p] && pattern[p] == "%") {
            // k runs up to and including name.size(), so "%" can stand for nothing as well as for
            // the whole rest.
            for (std::size_t k = n; k <= name.size(); ++k)
                if (Like(pattern, p + 1, plain, name, k))
                    return true;
            return false;
        }
        // Comes after the "%" case because a "%" at the end of the pattern can still match when
        // the name is used up.
        if (n == name.size())
            return false;
        // Takes one character, not one byte: both bytes of "ß" go together.
        if (!plain[p] && pattern[p] == "_")
            return Like(pattern, p + 1, plain, name, n + 1);
        return pattern[p] == name[n] && Like(pattern, p + 1, plain, name, n + 1);
    }

    static bool Like(std::string_view pattern, std::string_view name)
    {
        // The escapes are resolved here and remembered beside the characters: 100\% becomes 1, 0,
        // 0, % with only the last one flagged plain, so Like compares that "%" literally.
        std::vector<std::string> pieces;
        std::vector<bool> plain;
        const std::vector<std::string> characters = Characters(pattern);
        for (std::size_t i = 0; i < characters.size(); ++i) {
            // A backslash that ends the pattern has nothing to escape and stands for itself.
            const bool escaped = characters[i] == "\\" && i + 1 < characters.size();
            if (escaped)
                ++i;
            pieces.push_back(characters[i]);
            plain.push_back(escaped);
        }
        return Like(pieces, 0, plain, Characters(name), 0);
    }

    bool Takes(const QueryNode& node, const Row& row, const std::string& folder) const
    {
        const bool isFolder = row.type == 0;
        // The folder row "/home/me" has "me" as its own name and its stored name as path. A file's
        // path is joined from its folder, and the case for "/" keeps "a.txt" in the root from
        // becoming "//a.txt".
        const std::string own = isFolder ? row.name.substr(row.name.find_last_of('/') + 1) : row.name;
        const std::string path = isFolder ? row.name : (folder == "/" ? "/" : folder + "/") + row.name;
        switch (node.kind) {
        case QueryNode::Kind::All: return true;
        case QueryNode::Kind::And:
            return std::all_of(node.children.begin(), node.children.end(),
                               [&](const QueryNode& c) { return Takes(c, row, folder); });
        case QueryNode::Kind::Or:
            return std::any_of(node.children.begin(), node.children.end(),
                               [&](const QueryNode& c) { return Takes(c, row, folder); });
        // This is plain negation, so a folder, which no size or extension term takes, does satisfy
        // "!size:0".
        case QueryNode::Kind::Not: return !Takes(node.children.front(), row, folder);
        case QueryNode::Kind::Text: {
            const auto& text = std::get<TextTerm>(node.term);
            const std::string& subject = text.path ? path : own;
            // Without matchCase both sides are folded before they are cut into characters, so "_"
            // counts characters of the folded name.
            return text.matchCase ? Like(text.pattern, subject) : Like(Fold(text.pattern), Fold(subject));
        }
        case QueryNode::Kind::Regex: {
            const auto& term = std::get<RegexTerm>(node.term);
            // Compiled afresh for each row, which is slow but carries no state from row to row. An
            // expression that does not compile, or an outcome other than Found, takes nothing.
            auto regex = Regex::Compile(term.expression, {term.matchCase, term.exact});
            return regex && regex->Match(term.path ? path : own) == Regex::Outcome::Found;
        }
        case QueryNode::Kind::Extension: {
            if (isFolder)
                return false;
            const std::string name = Fold(own);
            for (const std::string& extension : std::get<ExtensionTerm>(node.term).extensions) {
                // The dot is part of the ending: "gz" takes "archive.tar.gz" but not a file called
                // just "gz". The length is tested first because the subtraction would wrap around
                // for a name shorter than the ending.
                const std::string end = Fold("." + extension);
                if (name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0)
                    return true;
            }
            return false;
        }
        case QueryNode::Kind::Size: {
            const auto& size = std::get<SizeTerm>(node.term);
            // Both ends belong to the range, while the time range below leaves its end out.
            return !isFolder && row.size >= size.min && row.size <= size.max;
        }
        case QueryNode::Kind::Time: {
            const auto& time = std::get<TimeTerm>(node.term);
            // Half open: for a range from one midnight to the next, the second before the next
            // midnight is inside and that midnight itself is not.
            return row.mdate >= time.from && row.mdate < time.to;
        }
        // Takes only rows lying directly in the folder, since rows further down have a longer
        // parent path. The comparison is byte for byte, without folding.
        case QueryNode::Kind::Parent: return folder == std::get<ParentTerm>(node.term).folder;
        case QueryNode::Kind::FileKind: return isFolder == std::get<KindTerm>(node.term).folders;
        }
        return false;
    }

    const std::vector<Row>& m_rows;
    std::map<std::int64_t, const Row*> m_byId;
};

// Names as hostile as a disk's: both cases beyond A–Z, bytes that are not
// UTF-8, every character of the language, 255 bytes; sizes at the units'
// edges, times at the periods' edges.
class QueryLanguageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The zone has to be in place before Midnight is called below, as localtime_r and mktime
        // work by it. tzset is called because localtime_r need not read TZ itself.
        m_zone.emplace("TZ", "Europe/Berlin");
        tzset();
        // Parents stand before their children: the loop below looks up the parent's id by path,
        // and a missing one would come back as 0 and turn the folder into a root. The last literal
        // is split because "\xe4d" would be read as one longer hex escape.
        const char* folders[] = {"/home", "/home/me", "/home/me/Projects", "/home/me/Projects/src",
                                 "/home/me/My Documents", "/home/me/Übersicht (2023)", "/home/me/.cache",
                                 "/home/me/x86_64 | !notes", "/data", "/data/backup 2024", "/data/b\xe4" "d\xff"};
        // These 40 names go round over 55 places, five in each of the 11 folders, so the first 15
        // appear twice, in different folders. "main.c" is there twice and "README" once.
        const char* names[] = {
            "report 2023.pdf", "2023 Tax return.PDF", "tax_2024.docx", "Report-final.txt", "REPORT.TXT",
            "main.cpp", "main.c", "Main.CPP.bak", "x86_64.iso", "x86-64.iso", "100%.txt", "100 percent.txt",
            "a|b.txt", "!important.md", "(1).pdf", "file(1).pdf", "\"quoted\".txt", "a:b.txt", "C:\\x.txt",
            "ÉCOLE.mp3", "école.ogg", "Straße.odt", "STRASSE.ODT", "Москва.txt", "σοφία.zip", "ΣΟΦΊΑ.ZIP",
            "bad\xff name.txt", "\xc3(.bin", "naïve.txt", "README", "readme.md", "archive.tar.gz", "photo.JPEG",
            "notes", ".hidden", "tmp.log", "cache.db", "size edge", "old", "new"};
        std::mt19937 random(7);
        // Around 1 KiB, 4 KiB, 1 MiB and 10 MiB there is a size just below, at and just above the
        // edge; 1610612736 is 1.5 GiB, and the last is 1 TiB.
        const std::int64_t sizes[] = {0, 1, 1023, 1024, 1025, 4095, 4096, 4097, 1048575, 1048576, 1048577,
                                      10485759, 10485760, 10485761, 1610612736, 1610612737, 1099511627776};
        // Midnight(0, -1) is 14 November, Midnight(-13, 0) is 1 December and Midnight(-13 - 334,
        // 0) is 1 January. The entries with - 1 are the last second before a day begins.
        const std::time_t times[] = {Midnight(0), Midnight(0) - 1, Midnight(1) - 1, Midnight(1), Midnight(-1),
                                     Midnight(-1) - 1, Midnight(-7), Midnight(-6), Midnight(0, -1),
                                     Midnight(-13, 0), Midnight(-13 - 334, 0), kNow, 0, 1700000000};
        m_writer.Open(m_index);
        m_writer.Execute("BEGIN");
        const std::int64_t root = Add(0, "/", 0, 0, 0);
        std::map<std::string, std::int64_t> folderIds{{"/", root}};
        for (const char* folder : folders) {
            const std::string path = folder;
            // For "/home" the last slash is at 0; max keeps one character, so the parent is "/"
            // and not an empty path.
            const std::string parent = path.substr(0, std::max<std::size_t>(1, path.find_last_of('/')));
            folderIds[path] = Add(folderIds[parent], path, 0, 0, FileTime(times[random() % std::size(times)]));
        }
        int i = 0;
        for (const auto& [path, id] : folderIds) {
            if (path == "/")
                continue;
            for (int k = 0; k < 5; ++k) {
                const char* name = names[(i++) % std::size(names)];
                const int type = 1 + static_cast<int>(random() % 5);
                // Files get types 1 to 4 or 900, never the 0 that marks a folder.
                Add(id, name, type == 5 ? 900 : type, sizes[random() % std::size(sizes)],
                    FileTime(times[random() % std::size(times)]));
            }
        }
        // 251 letters and ".txt" make the 255 bytes.
        Add(folderIds["/home/me"], std::string(251, 'n') + ".txt", 1, 7, 0);
        Add(0, "/mnt/usb", 0, 0, 0); // a second root
        m_writer.Execute("PRAGMA user_version = 777");
        // The keeper gets only the path, so the rows must be committed first: another connection
        // does not see those of an open transaction.
        ASSERT_TRUE(m_writer.Execute("COMMIT"));
        ASSERT_TRUE(ImageKeeper(m_index).EnsureImage());
    }
    void TearDown() override
    {
        // tzset reads TZ, so it has to come after the override has ended.
        m_zone.reset();
        tzset();
    }

    // Writes the row to the index and to m_rows together, which keeps the copy equal to the table
    // while rows go in only this way. The id it returns serves as the parent of later rows.
    std::int64_t Add(std::int64_t parent, const std::string& name, int type, std::int64_t size, std::int64_t mdate)
    {
        const auto time = static_cast<std::uint64_t>(mdate);
        const std::int64_t id = m_writer.InsertRow(parent, name, size, type, &time);
        m_rows.push_back({id, parent, name, type, size, mdate});
        return id;
    }

    // The table as it is now.
    std::vector<Row> TableRows() const
    {
        std::vector<Row> rows;
        sqlite3* db = nullptr;
        sqlite3_open_v2(m_index.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        // Ordered by id because Reference::Ids keeps the order it is given, and the searches must
        // list their rows in that order.
        sqlite3_prepare_v2(db, "SELECT id, parent, filename, type, size, mdate FROM files ORDER BY id", -1, &stmt, nullptr);
        // Each name is copied into its Row before the next step, which would invalidate the text
        // pointer SQLite handed out.
        while (sqlite3_step(stmt) == SQLITE_ROW)
            rows.push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1),
                            reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2)), sqlite3_column_int(stmt, 3),
                            sqlite3_column_int64(stmt, 4), sqlite3_column_int64(stmt, 5)});
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return rows;
    }

    // A random query of the language, built from its pieces.
    std::string RandomQuery(std::mt19937& random) const
    {
        // Some words differ only in their escapes: x86\_64 asks for a real underscore, while
        // x86_64 also takes "x86-64.iso".
        static const char* const kWords[] = {
            "report", "2023", "tax", "main", "cpp", "x86\\_64", "x86_64", "100\\%", "100%", "a\\|b", "\\!imp",
            "école", "ÉCOLE", "strasse", "ß", "москва", "ΣΟΦΊΑ", "\xff", "bad", "(1)", "file(1)", "a:b", "C:",
            "\"my doc\"", "\"a|b\"", "\"x86_64 | !notes\"", "re*rt", "r_port", "txt", "pdf", ".", "n", "readme",
            "\\\"quoted", "Übersicht", "backup", "src", "projects"};
        // The empty entry fills three of the ten places, so about a third of the words stay bare.
        static const char* const kModifiers[] = {"", "", "", "case:", "path:", "exact:", "case:path:", "path:exact:",
                                                 "file:", "folder:"};
        // "path:ts/src/ma" begins inside a folder's name and ends inside a file's, so it is found
        // only where folder and name are joined into one path.
        static const char* const kFunctions[] = {
            "ext:pdf", "ext:txt;md", "ext:PDF;docx;odt", "ext:.iso", "size:0", "size:1k", "size:>1k", "size:>=4k",
            "size:<4k", "size:<=1m", "size:1m..10m", "size:>1.5g", "size:1tb", "size:>10m", "dm:today",
            "dm:yesterday", "dm:thisweek", "dm:thismonth", "dm:thisyear", "dm:last7days", "dm:last2weeks",
            "dm:last1months", "dm:2026", "dm:2026-12", "dm:2026-12-14", "dm:>2026-12-13", "dm:<today",
            "dm:<=yesterday", "dm:>=thisweek", "dm:2020..2026-11", "parent:/home/me", "parent:~/Projects",
            "parent:/", "parent:\"/home/me/My Documents\"", "parent:/data/", "file:", "folder:",
            "path:me/projects", "path:/home/me/proj", "path:src/main", "path:ts/src/ma", "path:/data",
            "exact:path:/home/me/Projects/src/main.cpp", "path:e/M", "regex:^main\\.c(pp)?$", "regex:report",
            "regex:[0-9]{4}", "case:regex:^R", "path:regex:/src/", "regex:\\d+\\.pdf$", "exact:README",
            "exact:regex:m.*n", "case:REPORT", "case:path:Projects"};
        std::string query;
        const int terms = 1 + static_cast<int>(random() % 4);
        for (int t = 0; t < terms; ++t) {
            if (!query.empty())
                query += random() % 4 ? " " : " | ";
            const int shape = static_cast<int>(random() % 10);
            // Four terms in ten are a word with a modifier, the others a ready-made function.
            std::string term = shape < 4 ? std::string(kModifiers[random() % std::size(kModifiers)]) +
                                               kWords[random() % std::size(kWords)]
                                         : kFunctions[random() % std::size(kFunctions)];
            // The mark goes on before the brackets do, so a group made below reads like
            // "(!main|tax)", with only its first part negated.
            if (random() % 4 == 0)
                term = "!" + term;
            if (random() % 6 == 0)
                term = "(" + term + "|" + kWords[random() % std::size(kWords)] + ")";
            query += term;
        }
        return query;
    }

    std::optional<ScopedEnv> m_zone;
    TempFolder m_dir;
    // Built from m_dir, so it must stay declared after it. m_writer comes later still and is
    // therefore destroyed before the folder is.
    const std::string m_index = m_dir / "index.db";
    IndexDatabase m_writer;
    std::vector<Row> m_rows;
};

// Recovers ids from a list that shows only names, folders, types and sizes. An entry that fits no
// row becomes -1, which no expected list holds, so the comparison fails instead of passing over
// it.
std::vector<std::int64_t> IdsOf(const ResultList& list, const std::vector<Row>& rows)
{
    // The list holds each row's name and folder: the row is found by both.
    std::vector<std::int64_t> ids;
    std::map<std::int64_t, std::string> paths;
    for (const Row& row : rows)
        paths[row.id] = row.name;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string path = list.FullPath(i);
        std::int64_t id = -1;
        for (const Row& row : rows) {
            const auto parent = paths.find(row.parent);
            // A folder's name is already its full path, as is a root's, so only files are joined
            // to their parent's.
            const std::string full = row.type == 0 || parent == paths.end()
                                         ? row.name
                                         : (parent->second == "/" ? "/" : parent->second + "/") + row.name;
            if (full == path && row.type == list.Type(i) && row.size == list.Size(i)) {
                id = row.id;
                break;
            }
        }
        ids.push_back(id);
    }
    return ids;
}

TEST_F(QueryLanguageTest, ImageOverlayAndAPlainEvaluationAgreeOnRandomQueries)
{
    // 300 random queries and the eight path texts, each in two categories, make 616 comparisons
    // for each searcher every time check runs.
    std::mt19937 random(20261214);
    std::vector<std::string> queries;
    for (int i = 0; i < 300; ++i)
        queries.push_back(RandomQuery(random));
    // Path texts alone and at the top of an OR or NOT, where they are found
    // rather than told, which random queries rarely make.
    for (const char* path : {"path:me/projects", "path:/home/me/proj", "path:src/main", "path:ts/src/ma", "path:e/M",
                             "case:path:Projects/src", "!path:src/main", "path:src/main | path:/data"})
        queries.push_back(path);

    // `rows` must be what the index holds at the time of the call; `overlay` only words the
    // message. An ASSERT in here leaves just the lambda, so the test goes on after a failed first
    // call.
    const auto check = [&](const std::vector<Row>& rows, bool overlay) {
        const Reference reference(rows);
        Searcher image(m_index), sql(m_index);
        image.SetQueryContext(kContext);
        sql.SetQueryContext(kContext);
        // Both searchers read the same index, and this one is kept off the image so that the two
        // routes can be compared.
        sql.SetUseImage(false);
        int found = 0;
        for (const std::string& text : queries) {
            const auto parsed = ParseQuery(text, kContext);
            ASSERT_TRUE(parsed) << text << ": " << parsed.Reason();
            for (const int category : {0, 1}) {
                const auto fromImage = Listed(image.Query(text, category));
                ASSERT_TRUE(fromImage) << text;
                // A searcher that had fallen back to SQL would agree with the other one without
                // the image being tested at all.
                ASSERT_TRUE(image.Image()) << "searched through SQL: " << image.ImageProblem();
                const auto fromSql = Listed(sql.Query(text, category));
                ASSERT_TRUE(fromSql) << text;
                const std::vector<std::int64_t> expected = reference.Ids(parsed->root, category);
                // Whole vectors are compared, so a row listed twice or out of order fails too.
                ASSERT_EQ(IdsOf(*fromImage, rows), expected)
                    << "image" << (overlay ? " and overlay" : "") << ": " << text << " in category " << category;
                ASSERT_EQ(IdsOf(*fromSql, rows), expected) << "SQL: " << text << " in category " << category;
                found += static_cast<int>(expected.size());
            }
        }
        // Lists that are empty on all sides also agree, so the queries must have found enough rows
        // in total for the agreement to mean something.
        EXPECT_GT(found, 1000) << "the queries find rows";
    };
    // Runs before anything changes, so this round tests the image built in SetUp.
    check(m_rows, false);

    // Rows added, removed, renamed and changed in place, as the live index
    // changes them, with the overlay of what changed beside the image.
    IndexTable table;
    const auto opened = table.Open(m_index);
    ASSERT_TRUE(opened) << opened.Reason();
    ImageKeeper keeper(m_index);
    // The keeper is tied to the table's own connection before the batch begins, and hears of the
    // changes only after the commit.
    ASSERT_TRUE(keeper.KeepThroughLookup(table.Handle(), *opened));
    ASSERT_TRUE(keeper.Adopt(table.Handle()));
    ASSERT_TRUE(table.Begin());
    IndexChanges changes;
    std::int64_t projects = 0;
    for (const Row& row : m_rows)
        if (row.name == "/home/me/Projects")
            projects = row.id;
    // The folder renamed: its row and the folder rows below it take new paths.
    for (Row row : TableRows()) {
        // Files hold bare names and refer to their folder by id, so only the rows of
        // "/home/me/Projects" and "/home/me/Projects/src" need a new path.
        if (row.type != 0 || row.name.rfind("/home/me/Projects", 0) != 0)
            continue;
        // 17 is the length of "/home/me/Projects", so "/src" stays behind the new path. The new
        // name holds "report" and brackets, which lets other queries find the folder than before.
        row.name.replace(0, 17, "/home/me/Work (old) report");
        ASSERT_TRUE(table.Update({row.id, row.parent, row.name, false, row.type, row.size, row.mdate}));
        changes.changed.push_back(row.id);
    }
    // The folder kept its id through the rename, so this file lands in "/home/me/Work (old)
    // report". Type 1 brings it into the category the queries ask for.
    const auto added = table.Insert(projects, "report 2025 (new).pdf", 1, 2048, FileTime(kNow));
    ASSERT_TRUE(added);
    changes.added.push_back(*added);
    for (const Row& row : m_rows) {
        // "main.c" stands in two folders, so together with "tmp.log" three rows go.
        if (row.name == "main.c" || row.name == "tmp.log") {
            ASSERT_TRUE(table.Delete(row.id));
            changes.removed.push_back(row.id);
        } else if (row.name == "README") {
            // The new size is one byte above 10 MiB and the new time the first moment of today, so
            // both now sit at edges that the size and date terms test.
            ASSERT_TRUE(table.Update({row.id, row.parent, row.name, false, row.type, 10485761, FileTime(Midnight(0))}));
            changes.changed.push_back(row.id);
        }
    }
    ASSERT_TRUE(table.Commit());
    keeper.NoteChanges(changes);
    ASSERT_TRUE(keeper.AfterBatch(table.Handle()));
    // The rows are read back from the table because m_rows still describes the old state. The
    // temporary vector lives until check returns, as long as Reference needs it.
    check(TableRows(), true);
}

// What a term matched shows in bold: the plain characters of its text terms
// and its regular expressions' matches, in the name's own bytes.
TEST_F(QueryLanguageTest, HighlightsAreWhereTheWordsMatched)
{
    Searcher searcher(m_index);
    searcher.SetQueryContext(kContext);
    // Spans are byte offsets with the end left out, in the order of the name and not of the query:
    // "tax 2023" gives 0 to 4 for the year before 5 to 8 for "Tax". In "r_port" the character
    // under "_" stays plain, and a negated term adds no span.
    const struct {
        const char* query;
        const char* name;
        std::vector<std::pair<std::size_t, std::size_t>> spans;
    } cases[] = {
        {"report", "Report-final.txt", {{0, 6}}},
        {"tax 2023", "2023 Tax return.PDF", {{0, 4}, {5, 8}}},
        {"r_port", "report 2023.pdf", {{0, 1}, {2, 6}}},
        {"école", "ÉCOLE.mp3", {{0, 6}}}, // É is two bytes
        {"regex:[0-9]+", "report 2023.pdf", {{7, 11}}},
        {"strasse !old", "STRASSE.ODT", {{0, 7}}},
    };
    for (const auto& c : cases) {
        const auto list = Listed(searcher.Query(c.query, 0));
        ASSERT_TRUE(list);
        bool seen = false;
        for (std::size_t i = 0; i < list->size(); ++i) {
            if (list->Name(i) != c.name)
                continue;
            seen = true;
            std::vector<std::pair<std::size_t, std::size_t>> spans;
            for (const auto& span : list->Highlights(i))
                spans.emplace_back(span.begin, span.end);
            EXPECT_EQ(spans, c.spans) << c.query << " in " << c.name;
        }
        // Without this a query that never found the name would pass, as no span would have been
        // compared.
        EXPECT_TRUE(seen) << c.query;
    }
}

// A value that cannot be read fails the search with what it expects; a
// regular expression that backtracks without end is stopped and said so.
TEST_F(QueryLanguageTest, AQueryThatCannotBeReadFailsWithItsReason)
{
    Searcher searcher(m_index);
    searcher.SetQueryContext(kContext);
    // The reason opens with the term that failed and not the whole query, so "report dm:2024-13"
    // is answered from "dm:" on.
    const struct {
        const char* query;
        const char* reason;
    } cases[] = {
        {"size:abc", "size:abc: "},
        {"report dm:2024-13", "dm:2024-13: "},
        {"regex:(", "regex:(: missing closing parenthesis at offset 1"},
        {"parent:", "parent:: "},
    };
    for (const auto& c : cases) {
        const auto found = searcher.Query(c.query, 0);
        ASSERT_FALSE(found) << c.query;
        EXPECT_EQ(found.Code(), ErrorCode::BadQuery) << c.query;
        EXPECT_EQ(found.Reason().rfind(c.reason, 0), 0u) << found.Reason();
    }
    m_writer.Execute("BEGIN");
    // The final "!" keeps "$" from matching after the run of letters, and (a+)+ can divide 40,000
    // letters in exponentially many ways before it gives up.
    Add(1, std::string(40000, 'a') + "!", 1, 0, 0);
    m_writer.Execute("COMMIT");
    // The whole search fails, rather than just leaving this row out, so the user learns that the
    // list would have been incomplete.
    const auto runaway = searcher.Query("regex:(a+)+$", 0);
    ASSERT_FALSE(runaway);
    EXPECT_EQ(runaway.Code(), ErrorCode::BadQuery);
    EXPECT_NE(runaway.Reason().find("regex:(a+)+$"), std::string::npos) << runaway.Reason();
}

} // namespace
