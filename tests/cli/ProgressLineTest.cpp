#include "cli/ProgressLine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The visible part of a drawn line: between "\r" and the erase.
std::string Visible(const std::string& line)
{
    EXPECT_TRUE(line.starts_with("\r"));
    EXPECT_TRUE(line.ends_with("\x1b[K"));
    return line.substr(1, line.size() - 4);
}

TEST(ProgressLineTest, ShowsTheRunsTextAndRate)
{
    EXPECT_EQ(Visible(FormatProgress("(1523 files) Windows", 48210.4, 80)), "(1523 files) Windows  48210 entries/s");
}

TEST(ProgressLineTest, CutsTheNameToFitAndKeepsTheRate)
{
    const std::string name(200, 'x');
    const std::string shown = Visible(FormatProgress("(7 files) " + name, 10, 40));
    EXPECT_EQ(shown.size(), 39u); // never the last column, where the terminal wraps
    EXPECT_TRUE(shown.ends_with("  10 entries/s"));

    // Cut between characters, counting wide ones as two columns.
    const std::string wide = "\xe6\x97\xa5"; // U+65E5, two columns
    std::string text = "(1 files) ";
    std::string fitting = text;
    for (int i = 0; i < 40; ++i) {
        text += wide;
        // 39 columns less the rate's 13 leave 26: "(1 files) " and 8 wide characters.
        if (i < 8)
            fitting += wide;
    }
    EXPECT_EQ(Visible(FormatProgress(text, 1, 40)), fitting + "  1 entries/s");

    // Too narrow for the rate: the text alone, still one column short.
    EXPECT_EQ(Visible(FormatProgress("(3 files) abcdef", 5, 8)), "(3 file");
}

TEST(ProgressLineTest, EscapesControlsInNames)
{
    EXPECT_EQ(Visible(FormatProgress("(2 files) a\x1b[2Jb", 0, 80)), "(2 files) a\\x1b[2Jb  0 entries/s");
}

TEST(ProgressLineTest, ReadsTheCountOfTheText)
{
    EXPECT_EQ(ProgressCount("(1523 files) Windows"), 1523);
    EXPECT_EQ(ProgressCount("(0 files) x"), 0);
    EXPECT_EQ(ProgressCount("files"), 0);
    EXPECT_EQ(ProgressCount(""), 0);
}

} // namespace
