#include "cli/TerminalText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TerminalTextTest, EscapesControlsAndKeepsEveryOtherByte)
{
    using namespace std::string_literals;
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"line\nbreak", "line\\nbreak"},
        {"\a\b\t\v\f\r", "\\a\\b\\t\\v\\f\\r"},
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\a"},
        {"\x1b[2J", "\\x1b[2J"},
        {"nul\0inside"s, "nul\\x00inside"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b" "31m", "c1 \\xc2\\x9b31m"},
        {"c1 end \xc2", "c1 end \xc2"},                 // a lone lead byte is no control
        {"Caf\xc3\xa9 \xc2\xa0nbsp", "Caf\xc3\xa9 \xc2\xa0nbsp"}, // U+00A0 and up are text
        {"bad \xff\xfe utf8", "bad \xff\xfe utf8"},      // invalid UTF-8 stays as its bytes
        {"back\\slash", "back\\\\slash"},
        {"looks\\nescaped\n", "looks\\\\nescaped\\n"}, // never mistaken for the line break after it
        {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
    };
    for (const auto& c : cases) {
        std::string out = "prefix:";
        AppendEscaped(out, c.name);
        EXPECT_EQ(out, "prefix:" + c.shown);
        EXPECT_EQ(HasControlCharacters(c.name), c.shown != c.name) << c.shown;
    }
}

} // namespace
