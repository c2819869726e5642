/*
 * Compares the tree that a query text is parsed into, written out as a string, with the expected
 * one. Parsed turns both outcomes of ParseQuery into a string, so a row of a table can expect a
 * tree or an error, and ExpectTrees runs a whole table through it. The time and the home folder
 * come in through QueryContext, which fixes what today and ~ mean; where a day begins also depends
 * on the process's time zone, which the QueryDates fixture sets. The last tests feed generated and
 * very long texts and look mainly at whether parsing succeeds.
 */
#include "query/QueryParser.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace {

// 2026-03-29 12:00 in Berlin, a Sunday, the day its clocks go from 02:00 to 03:00.
constexpr std::time_t kSpringSunday = 1774778400;
// Only the time and the home folder are given, so the match flags keep their defaults and add no
// modifiers to the trees.
const QueryContext kContext{kSpringSunday, "/home/me"};

// The tree of `text`, or its error's message after "error: ".
std::string Parsed(std::string_view text, const QueryContext& context = kContext)
{
    const auto result = ParseQuery(text, context);
    if (!result)
        return "error: " + result.Reason();
    return ToString(result->root);
}

// The tree is a std::string because the error rows are joined from the term and a shared message.
struct Case {
    const char* text;
    std::string tree;
};

// Goes on after a mismatch, so one run shows each row that differs, named by its text.
void ExpectTrees(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(Parsed(c.text), c.tree) << "text: " << c.text;
}

// In the trees '%' stands for any run of characters. A term gets one at both ends and its '*'
// becomes another, which is why *.txt ends up as %%.txt%. An "and" or "or" left with a single side
// is dropped: a| is just the text a.
TEST(QueryParser, TermsAndOperators)
{
    ExpectTrees({
        {"", "(all)"},
        {" \t ", "(all)"},
        {"report", R"((text "%report%"))"},
        {"  a   b ", R"((and (text "%a%") (text "%b%")))"},
        {"*.txt", R"((text "%%.txt%"))"},
        {"a_c 100%", R"((and (text "%a_c%") (text "%100%%")))"},
        // '|' binds closer than a space, and may have spaces around it; an empty side is left out.
        {"report 2023|2024", R"((and (text "%report%") (or (text "%2023%") (text "%2024%"))))"},
        {"a | b", R"((or (text "%a%") (text "%b%")))"},
        {"a|", R"((text "%a%"))"},
        {"|a", R"((text "%a%"))"},
        {"a||b", R"((or (text "%a%") (text "%b%")))"},
        {"|", "(all)"},
        // '!' binds closest, only at the start of a term, and only with something to negate.
        {"!a|b", R"((or (not (text "%a%")) (text "%b%")))"},
        {"a|!b c", R"((and (or (text "%a%") (not (text "%b%"))) (text "%c%")))"},
        {"!!a", R"((text "%a%"))"},
        {"wow!.txt a!", R"((and (text "%wow!.txt%") (text "%a!%")))"},
        {"!", R"((text "%!%"))"},
        {"a ! b", R"((and (text "%a%") (text "%!%") (text "%b%")))"},
        {"!|a", R"((or (text "%!%") (text "%a%")))"},
    });
}

// A backslash stays in the tree only before '%', '_' or another backslash, which would otherwise
// have a meaning in the pattern. Elsewhere it goes once it has done its work: \* becomes a bare
// '*', which is an ordinary character there. Quotes take the meaning from spaces, '|', '!' and
// parentheses but not from wildcards, and they may open or close in the middle of a term.
TEST(QueryParser, EscapesAndQuotes)
{
    ExpectTrees({
        {R"(x86\_64)", R"((text "%x86\_64%"))"},
        {R"(100\%)", R"((text "%100\%%"))"},
        {R"(\*)", R"((text "%*%"))"},
        {R"(\")", R"((text "%"%"))"},
        {R"(a\|b)", R"((text "%a|b%"))"},
        {R"(\!a)", R"((text "%!a%"))"},
        {R"(\\)", R"((text "%\\%"))"},
        {R"(a\ b)", R"((text "%a b%"))"},
        {R"(a\)", R"((text "%a\\%"))"}, // a lone backslash at the end is itself
        {R"(\(a b))", R"((and (text "%(a%") (text "%b)%")))"},
        {R"("my report")", R"((text "%my report%"))"},
        {R"("a|b (c) !d")", R"((text "%a|b (c) !d%"))"},
        {R"("*.tx_")", R"((text "%%.tx_%"))"}, // wildcards keep their meaning
        {R"("say \"hi\" \_")", R"((text "%say "hi" \_%"))"},
        {R"(my"big report")", R"((text "%mybig report%"))"},
        {R"("big report"s x)", R"((and (text "%big reports%") (text "%x%")))"},
        {R"(a "b c)", R"((and (text "%a%") (text "%b c%")))"}, // no partner: to the end
        {R"("ext:pdf")", R"((text "%ext:pdf%"))"},
        {R"("")", "(all)"},
    });
}

TEST(QueryParser, GroupsAndForgivingParentheses)
{
    ExpectTrees({
        {"!(tmp|cache) log", R"((and (not (or (text "%tmp%") (text "%cache%"))) (text "%log%")))"},
        {"(a b) c", R"((and (text "%a%") (text "%b%") (text "%c%")))"},
        {"a|(b|c)", R"((or (text "%a%") (text "%b%") (text "%c%")))"},
        {"(a|b) (c|d)", R"((and (or (text "%a%") (text "%b%")) (or (text "%c%") (text "%d%"))))"},
        {"((a b))|c", R"((or (and (text "%a%") (text "%b%")) (text "%c%")))"},
        {"(a ( b ))", R"((and (text "%a%") (text "%b%")))"},
        // A parenthesis that cannot group is a plain character.
        {"(1)", R"((text "%(1)%"))"},
        {"file(1).pdf", R"((text "%file(1).pdf%"))"},
        {"report(final)", R"((text "%report(final)%"))"},
        {"(x report(final))", R"((and (text "%x%") (text "%report(final)%")))"},
        {"(a b)c", R"((and (text "%(a%") (text "%b)c%")))"},
        {"(a b", R"((and (text "%(a%") (text "%b%")))"},
        {"a b)", R"((and (text "%a%") (text "%b)%")))"},
        {"(a b))", R"((and (text "%a%") (text "%b%") (text "%)%")))"},
        {"a(b c)", R"((and (text "%a(b%") (text "%c)%")))"},
        {R"((a "b) c")", R"((and (text "%(a%") (text "%b) c%")))"},
        {R"((a b\))", R"((and (text "%(a%") (text "%b)%")))"},
        {"(a !)", R"((and (text "%a%") (text "%!%")))"},
        {"()", R"((text "%()%"))"},
    });
}

// case:, path: and exact: are handed down to the texts behind them, through a group and a '!' as
// well, and add up: in path:(a|case:b) the b has both. They are written in a fixed order, not as
// typed. exact: leaves out the '%' at both ends. file: and folder: are conditions of their own,
// joined by "and", so a '!' in front negates the pair: !folder:tmp also finds files named tmp.
TEST(QueryParser, Modifiers)
{
    ExpectTrees({
        {"case:path:Src", R"((text "%Src%" case path))"},
        {"CASE:A", R"((text "%A%" case))"},
        {"exact:*.txt", R"((text "%.txt" exact))"},
        {"path:exact:/home/*", R"((text "/home/%" path exact))"},
        {R"(exact:100\%)", R"((text "100\%" exact))"},
        {"case:(a !b)", R"((and (text "%a%" case) (not (text "%b%" case))))"},
        {"path:(a|case:b)", R"((or (text "%a%" path) (text "%b%" case path)))"},
        {"folder:src", R"((and (folder) (text "%src%")))"},
        {"file:(a|b)", R"((and (file) (or (text "%a%") (text "%b%"))))"},
        {"!folder:tmp", R"((not (and (folder) (text "%tmp%"))))"},
        {"case:!a", R"((text "%!a%" case))"}, // '!' after a modifier is not at a term's start
        // Standing alone, a modifier takes every row; file: and folder: every file or folder.
        {"case:", "(all)"},
        {"exact: a", R"((text "%a%"))"},
        {"file:", "(file)"},
        {"folder: x", R"((and (folder) (text "%x%")))"},
        {"!file:", "(not (file))"},
        {"case:file:", "(file)"},
        // A regular expression keeps its backslashes, '|' and parentheses; only a space
        // outside quotes ends it.
        {R"(regex:^IMG_\d+\.jpe?g$)", R"((regex "^IMG_\d+\.jpe?g$"))"},
        {"case:regex:^(A|B)$ c", R"((and (regex "^(A|B)$" case) (text "%c%")))"},
        {R"(regex:"a b|c")", R"((regex "a b|c"))"},
        {R"(regex:a\ b\"c)", R"((regex "a\ b\"c"))"},
        {"path:exact:regex:/x", R"((regex "/x" path exact))"},
        {"regex:(a|b) c", R"((and (regex "a|b") (text "%c%")))"},
        {"regex:(a b)", R"((and (regex "a") (regex "b")))"},
        {"(x regex:a|b)", R"((and (text "%x%") (regex "a|b")))"},
        {"regex:", "(all)"},
    });
}

// An unknown word ends the search for modifiers in its term: foo:ext:pdf stays text as a whole,
// while case:a:b takes case: and leaves a:b. An escaped colon makes even a known word plain, and a
// Windows path needs its backslashes doubled to keep them.
TEST(QueryParser, UnknownWordsBeforeAColonStayText)
{
    ExpectTrees({
        {"a:b", R"((text "%a:b%"))"},
        {"http://x", R"((text "%http://x%"))"},
        {R"(C:\x C:\\x)", R"((and (text "%C:x%") (text "%C:\\x%")))"},
        {"foo:ext:pdf", R"((text "%foo:ext:pdf%"))"},
        {"extension:pdf", R"((text "%extension:pdf%"))"},
        {"case:a:b", R"((text "%a:b%" case))"},
        {"ext\\:pdf", R"((text "%ext:pdf%"))"},
    });
}

// Sizes become ranges that include both ends, with units in steps of 1024: >10m starts at 10 *
// 1048576 + 1 = 10485761 and <4k ends at 4095. Fractions are rounded to the nearest byte. size:<0
// gives 0 to -1, a range that holds no size. Folders lose doubled and trailing slashes, except for
// the root itself, and extensions lose a leading dot and empty entries but keep their case.
TEST(QueryParser, ExtensionSizeParentAndKind)
{
    ExpectTrees({
        {"ext:pdf;docx", R"((ext "pdf" "docx"))"},
        {"EXT:.PDF", R"((ext "PDF"))"},
        {"ext:pdf;;.txt;", R"((ext "pdf" "txt"))"},
        {"ext:pdf|ext:doc", R"((or (ext "pdf") (ext "doc")))"},
        {"file:ext:pdf report", R"((and (file) (ext "pdf") (text "%report%")))"},
        {"size:1m", "(size 1048576 1048576)"},
        {"size:>10m", "(size 10485761 max)"},
        {"size:>=10M", "(size 10485760 max)"},
        {"size:<4k", "(size 0 4095)"},
        {"size:<=4KB", "(size 0 4096)"},
        {"size:1m..1g", "(size 1048576 1073741824)"},
        {"size:10", "(size 10 10)"},
        {"size:10b", "(size 10 10)"},
        {"size:2t", "(size 2199023255552 2199023255552)"},
        {"size:>1.5g", "(size 1610612737 max)"},
        {"size:0.3k", "(size 307 307)"},     // 307.2
        {"size:1.0005K", "(size 1025 1025)"}, // 1024.512
        {"size:0.5", "(size 1 1)"},           // half a byte rounds up
        {"size:<0", "(size 0 -1)"},
        {"size:>9223372036854775806", "(size max max)"},
        {"parent:/home/me/", R"((parent "/home/me"))"},
        {"parent:/", R"((parent "/"))"},
        {"parent://", R"((parent "/"))"},
        {"parent:/a//b", R"((parent "/a/b"))"},
        {"parent:~", R"((parent "/home/me"))"},
        {"parent:~/Documents/", R"((parent "/home/me/Documents"))"},
        {R"(parent:"/home/me/My Documents" x)", R"((and (parent "/home/me/My Documents") (text "%x%")))"},
        {R"(parent:/a\ b)", R"((parent "/a b"))"},
    });
}

// Local time in Berlin, so that periods cross daylight-saving changes.
class QueryDates : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The variable has to be set before tzset reads it, and the call is needed because
        // localtime_r need not look at TZ by itself.
        m_zone.emplace("TZ", "Europe/Berlin");
        tzset();
    }
    void TearDown() override
    {
        // The ScopedEnv has to end first, as tzset takes whatever TZ holds at that moment.
        m_zone.reset();
        tzset();
    }

    // The FILETIME of a UTC wall-clock time.
    static std::int64_t Utc(int year, int month, int day, int hour)
    {
        // A tm counts years from 1900 and months from 0. timegm reads it as UTC, so the Berlin
        // zone set above does not shift the expected values.
        std::tm time{};
        time.tm_year = year - 1900;
        time.tm_mon = month - 1;
        time.tm_mday = day;
        time.tm_hour = hour;
        // A FILETIME counts steps of 100 ns from 1601, which is 11644473600 seconds before the
        // Unix epoch; a second has 10,000,000 of them.
        return (static_cast<std::int64_t>(timegm(&time)) + 11644473600) * 10'000'000;
    }

    // Builds the string a time range is expected to print as; a side without a value is open,
    // "min" or "max".
    static std::string Range(std::optional<std::int64_t> from, std::optional<std::int64_t> to)
    {
        return "(time " + (from ? std::to_string(*from) : "min") + " " + (to ? std::to_string(*to) : "max") + ")";
    }

    // Optional, so that the variable is changed in SetUp and given back in TearDown, each followed
    // by its tzset.
    std::optional<ScopedEnv> m_zone;
};

TEST_F(QueryDates, PeriodsStartAtLocalMidnight)
{
    // Midnight is 23:00 UTC in winter, 22:00 UTC in summer.
    const struct {
        // The second time is the first moment after the period, so yesterday ends where today
        // begins. The "last" periods include today: last7days on the 29th runs from the start of
        // the 23rd. A comparison picks one edge of the period, so >2024 starts at its end and
        // >=2024 at its start, and a range takes the start of its first period and the end of its
        // second. A start too far back to be a date leaves that side open.
        const char* text;
        std::optional<std::int64_t> from;
        std::optional<std::int64_t> to;
    } cases[] = {
        {"dm:today", Utc(2026, 3, 28, 23), Utc(2026, 3, 29, 22)}, // 23 hours long
        {"dm:TODAY", Utc(2026, 3, 28, 23), Utc(2026, 3, 29, 22)},
        {"dm:last1days", Utc(2026, 3, 28, 23), Utc(2026, 3, 29, 22)},
        {"dm:yesterday", Utc(2026, 3, 27, 23), Utc(2026, 3, 28, 23)},
        {"dm:thisweek", Utc(2026, 3, 22, 23), Utc(2026, 3, 29, 22)}, // Monday to Monday, from a Sunday
        {"dm:thismonth", Utc(2026, 2, 28, 23), Utc(2026, 3, 31, 22)},
        {"dm:thisyear", Utc(2025, 12, 31, 23), Utc(2026, 12, 31, 23)},
        {"dm:last7days", Utc(2026, 3, 22, 23), Utc(2026, 3, 29, 22)},
        {"dm:last2weeks", Utc(2026, 3, 15, 23), Utc(2026, 3, 29, 22)},
        {"dm:last1months", Utc(2026, 2, 28, 23), Utc(2026, 3, 29, 22)}, // no 29 February: from 1 March
        {"dm:last3months", Utc(2025, 12, 29, 23), Utc(2026, 3, 29, 22)},
        {"dm:last1years", Utc(2025, 3, 29, 23), Utc(2026, 3, 29, 22)},
        {"dm:last1000000000days", std::nullopt, Utc(2026, 3, 29, 22)},
        {"dm:2024", Utc(2023, 12, 31, 23), Utc(2024, 12, 31, 23)},
        {"dm:2024-03", Utc(2024, 2, 29, 23), Utc(2024, 3, 31, 22)},
        {"dm:2024-2-29", Utc(2024, 2, 28, 23), Utc(2024, 2, 29, 23)},
        {"dm:2026-10-25", Utc(2026, 10, 24, 22), Utc(2026, 10, 25, 23)}, // 25 hours long
        {"dm:>2024", Utc(2024, 12, 31, 23), std::nullopt},
        {"dm:>=2024", Utc(2023, 12, 31, 23), std::nullopt},
        {"dm:<2024", std::nullopt, Utc(2023, 12, 31, 23)},
        {"dm:<=2024", std::nullopt, Utc(2024, 12, 31, 23)},
        {"dm:<=yesterday", std::nullopt, Utc(2026, 3, 28, 23)},
        {"dm:2023..2024-06", Utc(2022, 12, 31, 23), Utc(2024, 6, 30, 22)},
        {"dm:last2days..today", Utc(2026, 3, 27, 23), Utc(2026, 3, 29, 22)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Parsed(c.text), Range(c.from, c.to)) << "text: " << c.text;

    // last1months on 14 December is 15 November to 14 December.
    const QueryContext december{1797246000, "/home/me"}; // 2026-12-14 12:00 in Berlin
    EXPECT_EQ(Parsed("dm:last1months", december), Range(Utc(2026, 11, 14, 23), Utc(2026, 12, 14, 23)));
    // The day is cut to the month's length before the step to the next day: 28 February 2027 and
    // one day is 1 March, whose midnight is 23:00 UTC on the 28th.
    const QueryContext leapDay{1835434800, "/home/me"}; // 2028-02-29 12:00 in Berlin
    EXPECT_EQ(Parsed("dm:last1years", leapDay), Range(Utc(2027, 2, 28, 23), Utc(2028, 2, 29, 23)))
        << "a year before 29 February is 28 February";
}

// One unreadable value fails the search even inside a group or behind a '!'. The message quotes
// just the term at fault, as typed but without the modifiers ahead of it: file:size:x is reported
// as size:x. An empty value is an error here, whereas case: or regex: alone takes every row. The
// size 8388608t is 2^23 * 2^40 = 2^63, one more than a signed 64-bit number holds.
TEST(QueryParser, ValuesThatCannotBeReadFailTheWholeSearch)
{
    const std::string size = ": expected a size such as 10m, >1g or 4k..1m";
    const std::string date = ": expected a date such as 2024-03-31, 2024, today, thisweek or last7days, "
                             "or a range such as >=2024-03 or 2023..2024";
    const std::string folder = ": expected a full folder path such as /home/me or ~/Documents";
    const std::string extensions = ": expected extensions such as pdf or pdf;docx";
    ExpectTrees({
        {"size:abc", "error: size:abc" + size},
        {"report SIZE:abc", "error: SIZE:abc" + size}, // the term as typed
        {"size:", "error: size:" + size},
        {"size:10x", "error: size:10x" + size},
        {"size:>", "error: size:>" + size},
        {"size:1m..", "error: size:1m.." + size},
        {"size:-1", "error: size:-1" + size},
        {"size:1..2..3", "error: size:1..2..3" + size},
        {"size:9223372036854775807", "error: size:9223372036854775807" + size}, // no size is more than it
        {"size:8388608t", "error: size:8388608t" + size},
        {"dm:2024-13", "error: dm:2024-13" + date},
        {"dm:", "error: dm:" + date},
        {"dm:2023-02-29", "error: dm:2023-02-29" + date},
        {"dm:2024-04-31", "error: dm:2024-04-31" + date},
        {"dm:24", "error: dm:24" + date},
        {"dm:2024-01-01x", "error: dm:2024-01-01x" + date},
        {"dm:last0days", "error: dm:last0days" + date},
        {"dm:lastdays", "error: dm:lastdays" + date},
        {"dm:last3fortnights", "error: dm:last3fortnights" + date},
        {"dm:>=2024..2025", "error: dm:>=2024..2025" + date},
        {"parent:", "error: parent:" + folder},
        {"parent:relative", "error: parent:relative" + folder},
        {R"(parent:"My Documents")", R"(error: parent:"My Documents")" + folder},
        {"parent:~me", "error: parent:~me" + folder},
        {"ext:", "error: ext:" + extensions},
        {"ext:;.", "error: ext:;." + extensions},
        {"file:size:x", "error: size:x" + size},
        {"(a|dm:x b)", "error: dm:x" + date},
        {"!(ok ext:)", "error: ext:" + extensions},
    });
    // Without a home folder '~' has nothing to stand for, so the same text that parses above is an
    // error.
    EXPECT_EQ(Parsed("parent:~", QueryContext{kSpringSunday, ""}), "error: parent:~" + folder) << "no home";
}

// The window's "Match case" and "Match path" are every text term's modifiers
// unless it says so itself; a regular expression takes them too.
TEST(QueryParser, MatchCaseAndPathByDefault)
{
    QueryContext both = kContext;
    both.matchCase = both.matchPath = true;
    EXPECT_EQ(Parsed("Src !b regex:^x", both),
              R"((and (text "%Src%" case path) (not (text "%b%" case path)) (regex "^x" case path)))");
    // The flags concern names and paths, so an extension term comes out unchanged.
    EXPECT_EQ(Parsed("ext:pdf", both), R"((ext "pdf"))");
    QueryContext path = kContext;
    path.matchPath = true;
    // A modifier in the text adds to the window's flags and does not replace them: A has both, b
    // only path.
    EXPECT_EQ(Parsed("case:A b", path), R"((and (text "%A%" case path) (text "%b%" path)))");
    // The same word is plain without the flag; with it the tree holds a modifier that a bare
    // pattern cannot express.
    EXPECT_FALSE(ParseQuery("report", path).Value().plainCompatible);
}

TEST(QueryParser, PlainTextKeepsItsMeaning)
{
    // A plain text is one term, a name containing it with '*' as '%'.
    for (const std::string text : {"report", "*.txt", "a:b", "(1)", "file(1).pdf", "wow!.txt", "100%", "a_b", "é*"}) {
        // Takes a copy, since the result it comes from is gone at the end of the statement.
        const auto parsed = ParseQuery(text, kContext).Value();
        EXPECT_TRUE(parsed.plainCompatible) << text;
        std::string pattern = text;
        // Only '*' is replaced. The '%' and '_' pass through as typed, so 100% is expected as
        // %100%%.
        std::replace(pattern.begin(), pattern.end(), '*', '%');
        EXPECT_EQ(ToString(parsed.root), "(text \"%" + pattern + "%\")") << text;
    }
    EXPECT_TRUE(ParseQuery("", kContext).Value().plainCompatible) << "every row, as before";
    // Each text uses one piece of the query language, be it only a space at the start. Some have a
    // plain twin above: a:b has no known word before its colon and (1) nothing to group, unlike
    // Case:x and (a b).
    for (const char* text : {"a b", " a", "a\t", R"(a\b)", "a|b", R"("a")", R"(a"b)", "!a", "ext:pdf", "Case:x",
                             "file:", "(a b)"})
        EXPECT_FALSE(ParseQuery(text, kContext).Value().plainCompatible) << text;
}

TEST(QueryParser, NoQuotesOrParenthesesEverFail)
{
    // Every text of up to five pieces of the language's own punctuation.
    const std::vector<std::string> pieces = {"a", " ", "\"", "(", ")", "|", "!", "\\", "regex:"};
    // The list is its own queue: each round appends every piece to the texts of the round before.
    // That makes 1 + 9 + 81 + 729 + 6561 + 59049 = 66430 texts.
    std::vector<std::string> texts = {""};
    for (std::size_t begin = 0, length = 0; length < 5; ++length) {
        // Fixed before the loop, as push_back makes the vector longer while it is being read. For
        // the same reason the texts are reached by index, which outlasts a reallocation.
        const std::size_t end = texts.size();
        for (std::size_t i = begin; i < end; ++i)
            for (const std::string& piece : pieces)
                texts.push_back(texts[i] + piece);
        // The next round starts at the texts just added, so no text is extended twice.
        begin = end;
    }
    // Stops at the first failure, as a broken rule could otherwise print thousands of them.
    for (const std::string& text : texts)
        ASSERT_TRUE(ParseQuery(text, kContext).Ok()) << text;
}

TEST(QueryParser, LongTextsNeverRunTheStackOut)
{
    // Pairs of '!' cancel out: an even number leaves the bare term and an odd one a single "not",
    // so the tree stays shallow however long the text is.
    EXPECT_EQ(Parsed(std::string(100'000, '!') + "a"), R"((text "%a%"))");
    EXPECT_EQ(Parsed(std::string(100'001, '!') + "a"), R"((not (text "%a%")))");
    // Here the parentheses do have partners, 100,000 deep around two terms, so nesting in the text
    // must not turn into nested calls.
    const std::string nested = std::string(100'000, '(') + "a b" + std::string(100'000, ')');
    EXPECT_TRUE(ParseQuery(nested, kContext).Ok());
    // The opposite case, 150,000 characters without a single ')'. Looking through the rest of the
    // text anew for each '(' would take some 3.75 billion steps.
    std::string open;
    for (int i = 0; i < 50'000; ++i)
        open += "(a ";
    EXPECT_TRUE(ParseQuery(open, kContext).Ok()) << "no partners anywhere";
}

} // namespace
