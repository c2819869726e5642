/*
 * Checks Regex through its public calls, mostly with tables of cases that a loop compiles and
 * matches one by one. Compile gives either a Regex or a failure with a reason and a code, and the
 * Compiled helper turns an unexpected failure into a test failure. Match answers Found, NotFound
 * or TooLong and, when handed a span, fills in where the match lies as byte offsets.
 * RequiredLiteral is checked against samples that the same expression has to match, which ties it
 * to Match. The regexes are matched as const objects, and one test shares a single object between
 * threads.
 */
#include "query/CaseFold.h"
#include "query/Regex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

Regex Compiled(std::string_view expression, Regex::Options options = {})
{
    auto compiled = Regex::Compile(expression, options);
    // ADD_FAILURE records the failure without returning; the ASSERT forms would not compile here,
    // since they need a function returning void.
    if (!compiled)
        ADD_FAILURE() << compiled.Reason();
    // The Regex sits inside the result, so it has to be moved out explicitly; returning *compiled
    // alone would ask for a copy.
    return std::move(*compiled);
}

TEST(Regex, MatchesInEitherCaseUnlessAskedAndTellsWhere)
{
    const struct {
        const char* expression;
        Regex::Options options;
        const char* subject;
        bool found;
        // Byte offsets into the subject, with end one past the match: É takes two bytes, so ÉTÉ
        // spans 0 to 5, not 0 to 3.
        std::size_t begin, end;
    } cases[] = {
        {"r[eo]port", {}, "my REPORT.txt", true, 3, 9},
        {"r[eo]port", {.matchCase = true}, "my REPORT.txt", false, 0, 0},
        {"R[eo]port", {.matchCase = true}, "my Report.txt", true, 3, 9},
        {"été", {}, "ÉTÉ.ogg", true, 0, 5}, // beyond ASCII
        {"σ+", {}, "ΣΑΣ ς", true, 0, 2},
        {"\\w+", {}, "été-x", true, 0, 5}, // \w takes in letters beyond ASCII
        {"\\.txt$", {}, "notes.txt.bak", false, 0, 0},
        {"", {}, "anything", true, 0, 0},
        {"", {}, "", true, 0, 0},
        // Whole: the match must take the whole subject.
        {"notes.*", {.whole = true}, "notes.txt", true, 0, 9},
        {"otes", {.whole = true}, "notes", false, 0, 0},
        {"a|ab", {.whole = true}, "ab", true, 0, 2},
    };
    for (const auto& c : cases) {
        const Regex regex = Compiled(c.expression, c.options);
        // 99 is no offset expected here, so a row expecting 0 to 0 passes only if Match really
        // wrote the span.
        Regex::Span span{99, 99};
        const Regex::Outcome outcome = regex.Match(c.subject, &span);
        EXPECT_EQ(outcome, c.found ? Regex::Outcome::Found : Regex::Outcome::NotFound)
            << c.expression << " in " << c.subject;
        if (c.found) {
            EXPECT_EQ(span.begin, c.begin) << c.expression << " in " << c.subject;
            EXPECT_EQ(span.end, c.end) << c.expression << " in " << c.subject;
        }
        // The span is optional, and leaving it out must not change the outcome.
        EXPECT_EQ(regex.Match(c.subject), outcome) << "without a span";
    }
}

TEST(Regex, BytesThatAreNotUtf8NeverMatchAndNeverFail)
{
    const struct {
        const char* expression;
        // A std::string rather than a char pointer, so that a subject can hold a zero byte: the
        // last row gives its length of 3 explicitly.
        std::string subject;
        bool found;
        // Counted in the subject as given, stray bytes included: two bad bytes before abc put the
        // match at 2.
        std::size_t begin;
    } cases[] = {
        {"abc", "\xff\xfe" "abc", true, 2},
        {"café", "caf\xc3\xa9\xff", true, 0},
        {"CAFÉ", "\xc3" "caf\xc3\xa9", true, 1},
        {"a.b", "a\xff" "b", false, 0},                     // '.' is a character, never a stray byte
        {"^.*$", "ok\xc0\xaf", false, 0},                   // an overlong form
        {"é", "\xc3", false, 0},                             // cut short
        {"x\\W", "x\xed\xa0\x80", false, 0},                 // a surrogate
        {"[^a]", "\x80\x80", false, 0},
        {"b$", std::string("a\0b", 3), true, 2},
    };
    for (const auto& c : cases) {
        Regex::Span span;
        EXPECT_EQ(Compiled(c.expression).Match(c.subject, &span),
                  c.found ? Regex::Outcome::Found : Regex::Outcome::NotFound)
            << c.expression;
        if (c.found) {
            EXPECT_EQ(span.begin, c.begin) << c.expression;
        }
    }
}

TEST(Regex, ABacktrackingExpressionStopsAtItsBudget)
{
    const Regex regex = Compiled("(a+)+$");
    // The final ! keeps $ from holding after the run, so a backtracking matcher would try each way
    // of splitting 64 letters between the inner and outer repeat, 2^63 from the first letter
    // alone.
    const std::string subject = std::string(64, 'a') + "!";
    EXPECT_EQ(regex.Match(subject), Regex::Outcome::TooLong);
    EXPECT_EQ(regex.TooLongMessage(), "the regular expression regex:(a+)+$ takes too long");
    // Running out on one subject must not spoil the object: the same Regex answers the next call
    // normally.
    EXPECT_EQ(regex.Match("aaaa"), Regex::Outcome::Found) << "a short subject still matches";

    // A group repeated once a byte nests as deep as the subject is long.
    const Regex deep = Compiled("(?:(a)|b)*c");
    // This subject does match, thanks to its closing c, so TooLong means that the search was given
    // up, not that there is nothing to find.
    EXPECT_EQ(deep.Match(std::string(200'000, 'a') + "c"), Regex::Outcome::TooLong);
}

TEST(Regex, CompileErrorsGiveTheMessageAndWhere)
{
    const struct {
        const char* expression;
        std::size_t offset;
        // The offset in the text counts bytes of the expression without the regex: prefix. For [a
        // it is 2, the end of the expression; for a{2,1} it is 5, just past the second number.
        const char* message;
    } cases[] = {
        {"(", 1, "regex:(: missing closing parenthesis at offset 1"},
        {"a)", 1, "regex:a): unmatched closing parenthesis at offset 1"},
        {"*a", 0, "regex:*a: quantifier does not follow a repeatable item at offset 0"},
        {"[a", 2, "regex:[a: missing terminating ] for character class at offset 2"},
        {"a{2,1}", 5, "regex:a{2,1}: numbers out of order in {} quantifier at offset 5"},
        {"\\C", 2, "regex:\\C: using \\C is disabled by the application at offset 2"}, // it could split a character
        {"ab\xff", 2, "regex:ab\xff: UTF-8 error: illegal byte (0xfe or 0xff) at offset 2"},
    };
    for (const auto& c : cases) {
        const auto compiled = Regex::Compile(c.expression, {});
        // Fatal, because the lines below read the reason and code that a failed compile carries.
        ASSERT_FALSE(compiled) << c.expression;
        EXPECT_EQ(compiled.Reason(), c.message);
        EXPECT_EQ(compiled.Code(), ErrorCode::BadQuery);
    }
}

TEST(Regex, ThreadsMatchOneExpressionAtOnce)
{
    const Regex regex = Compiled("(\\d+)x(\\d+)");
    const std::vector<std::string> subjects = {"shot 1920x1080.png", "no size", "icon-16x16", "x"};
    // An end of 0 marks a subject without a match. No real match can end there, as the expression
    // needs at least three characters; 1920x1080 starts at 5 and ends at 14.
    const std::vector<Regex::Span> spans = {{5, 14}, {}, {5, 10}, {}};
    // One counter per thread: each thread writes its own element and the vector keeps its size, so
    // no lock is needed.
    std::vector<int> wrong(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < wrong.size(); ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Starting at t sets the threads on different subjects: at i = 3, thread 0 takes
                // subject 3 while thread 1 has wrapped round to subject 0.
                const std::size_t k = (t + i) % subjects.size();
                Regex::Span span;
                const bool found = regex.Match(subjects[k], &span) == Regex::Outcome::Found;
                if (found != (spans[k].end != 0) ||
                    (found && (span.begin != spans[k].begin || span.end != spans[k].end)))
                    ++wrong[t];
            }
        });
    // Joining comes before the counters are read, and before the locals the threads hold by
    // reference go away.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(Regex, RequiredLiteralIsARunEveryMatchHolds)
{
    const struct {
        const char* expression;
        bool matchCase;
        // The longest run that cannot be skipped, the earlier one on a tie: abc*d gives ab, since
        // c may occur zero times, and a.c gives a. It is in folded form when case is ignored.
        const char* literal;
        const char* matching; // a subject the expression matches, holding the literal
    } cases[] = {
        {"Report", true, "Report", "Report.pdf"},
        {"REPORT", false, "report", "my report"},
        {"ÉTÉ Ω", false, "été ω", "Été Ω"},
        {"^IMG_\\d+\\.jpe?g$", false, "img_", "IMG_0042.jpeg"},
        {"tar\\.gz$", false, "tar.gz", "a.tar.gz"},
        {"abc*d", true, "ab", "abd"},
        {"ab?cdef", true, "cdef", "acdef"},
        {"abc+defg", true, "defg", "abccdefg"},
        {"x++yz", true, "yz", "xxyz"},
        {"ab*?cd", true, "cd", "acd"},
        {"ab{0,2}cd", true, "cd", "acd"},
        {"ab{2}c", true, "ab", "abbc"},
        {"(a|b)cde", true, "cde", "bcde"},
        {"(?:abc)?defg", true, "defg", "defg"},
        {"(?#a(b)report", true, "report", "report"},
        {"x[a-z]yz", true, "yz", "xqyz"},
        {"[]x]+report", true, "report", "]report"},
        {"[[:digit:]]-abc", true, "-abc", "1-abc"},
        {"\\d{3}-abc", true, "-abc", "123-abc"},
        {"\\x41bcd", true, "bcd", "Abcd"},
        {"\\x{41}bcd", true, "bcd", "Abcd"},
        {"\\p{Lu}abc", true, "abc", "Xabc"},
        {"\\pLabc", true, "abc", "Xabc"},
        {"a.c", true, "a", "abc"},
        {"{abc", true, "abc", "{abc"},
        // Not sure: nothing.
        {"a|bcd", true, "", "a"},
        {"(?i)ABC", true, "", "abc"},
        {"a(*ACCEPT)bcd", true, "", "a"},
        {"(a(*ACCEPT))bcd", true, "", "a"},
        {"\\Qa.b\\E", true, "", "a.b"},
        {"(a)\\1bcd", true, "", "aabcd"},
        {"", true, "", ""},
    };
    for (const auto& c : cases) {
        const Regex regex = Compiled(c.expression, {.matchCase = c.matchCase});
        EXPECT_EQ(regex.RequiredLiteral(), c.literal) << c.expression;
        // The literal is sound: the sample matches and holds it.
        std::string folded;
        // The literal is folded when case is ignored, so the sample must be too: IMG_0042.jpeg
        // holds img_ only after folding. With matchCase the sample stays as it is, or Report would
        // be lost. The cast to void gives both arms the same type.
        c.matchCase ? void(folded = c.matching) : AppendFolded(c.matching, folded);
        EXPECT_EQ(regex.Match(c.matching), Regex::Outcome::Found) << c.expression;
        EXPECT_NE(folded.find(c.literal), std::string::npos) << c.expression;
    }
}

} // namespace
