/*
 * Checks how SettingsFile turns INI-style text into values. Parse takes a string, Find looks a
 * value up by section and key joined with a slash, and BadLines gives the numbers of the lines
 * that are no setting. One test runs a table of single values, one parses a text with sections and
 * faulty lines, and one goes through Read to see the error for a path that cannot be read.
 */
#include "index/SettingsFile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace {

using Kind = SettingsFile::Value::Kind;

// What a value line gives: its kind, and its text or its items.
struct Case {
    const char* line;
    Kind kind;
    std::vector<std::string> texts; // the text alone, or the items; none: not looked at
};

TEST(SettingsFileTest, ValuesAreReadAsTheSettingsLibraryWritesThem)
{
    // Escapes are doubled here for C++, so the parser sees \x7 and the like. \x7 ends at the space
    // after it and gives byte 7, \x41 and the octal \101 both give A, and \x263a is one code
    // point, stored as the three UTF-8 bytes E2 98 BA. A comma outside quotes makes a list, even
    // with nothing after it: "a," gives "a" and an empty item.
    const Case cases[] = {
        {"plain", Kind::Text, {"plain"}},
        {"  spaces around  ", Kind::Text, {"spaces around"}},
        {"\" kept spaces \"", Kind::Text, {" kept spaces "}},
        {"a, b,c", Kind::List, {"a", "b", "c"}},
        {"\"a, b\"", Kind::Text, {"a, b"}},
        {"\"x,y\", \"p;q\", \"k=v\"", Kind::List, {"x,y", "p;q", "k=v"}},
        {"tab\\there\\nline", Kind::Text, {"tab\there\nline"}},
        {"back\\\\slash \\\"quote\\\"", Kind::Text, {"back\\slash \"quote\""}},
        {"bell\\x7 \\x41\\101", Kind::Text, {"bell\x07 AA"}},
        {"\\x1f\\x31", Kind::Text, {"\x1f" "1"}},
        {"trailing\\t", Kind::Text, {"trailing\t"}},
        {"caf\xC3\xA9, \xE6\x97\xA5\xE6\x9C\xAC", Kind::List, {"caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC"}},
        {"\\x263a", Kind::Text, {"\xE2\x98\xBA"}},
        {"@Invalid()", Kind::Empty, {}},
        {"@@at", Kind::Text, {"@at"}},
        {"@@a, @@b", Kind::List, {"@a", "@b"}},
        {"@at", Kind::Text, {"@at"}},
        {"@@Invalid()", Kind::Text, {"@Invalid()"}},
        {"@Unknown(x)", Kind::Text, {"@Unknown(x)"}},
        {"@String(x\\0y)", Kind::Text, {std::string("x\0y", 3)}},
        {"@Size(640 480)", Kind::Other, {"@Size(640 480)"}},
        {"a, @ByteArray(b)", Kind::Other, {}},
        {"", Kind::Text, {""}},
        {"a,", Kind::List, {"a", ""}},
        {"value ; a comment", Kind::Text, {"value"}},
        {"\"semi;colon\"", Kind::Text, {"semi;colon"}},
    };
    for (const Case& c : cases) {
        const SettingsFile file = SettingsFile::Parse(std::string("[S]\nkey=") + c.line + "\n");
        const SettingsFile::Value* value = file.Find("S/key");
        // The lines below follow the pointer, so a missing value has to end the test here.
        ASSERT_NE(value, nullptr) << c.line;
        EXPECT_EQ(value->kind, c.kind) << c.line;
        if (c.kind == Kind::List) {
            EXPECT_EQ(value->items, c.texts) << c.line;
        } else if (!c.texts.empty()) {
            EXPECT_EQ(value->text, c.texts.front()) << c.line;
        }
        EXPECT_TRUE(file.BadLines().empty()) << c.line;
    }
}

TEST(SettingsFileTest, SectionsKeysCommentsAndLinesThatAreNoSetting)
{
    const SettingsFile file = SettingsFile::Parse("\xEF\xBB\xBF"
                                                  "Top=1\n"
                                                  "; a comment = not a key\n"
                                                  "[Index]\r\n"
                                                  "  Live = false\n"
                                                  "no equals sign here\n"
                                                  "Folders=\"/a\n/b\"\n"
                                                  "[General]\n"
                                                  "HotKey=Meta+J\n"
                                                  "[%General]\n"
                                                  "Inner=x\n"
                                                  "[a%20b]\n"
                                                  "k%U00e9y\\sub=y\n"
                                                  "[Index]\n"
                                                  "Live=true\n"
                                                  "[broken\n"
                                                  "x=1\n");
    // A missing key gives a text that no value here has, so it fails as a comparison and not on a
    // null pointer.
    const auto text = [&](const char* key) {
        const SettingsFile::Value* value = file.Find(key);
        return value ? value->text : std::string("(none)");
    };
    EXPECT_EQ(text("Top"), "1");
    EXPECT_EQ(text("HotKey"), "Meta+J");
    EXPECT_EQ(text("General/Inner"), "x");
    EXPECT_EQ(text("a b/k\xC3\xA9y/sub"), "y");
    EXPECT_EQ(text("Index/Live"), "true") << "the last of a key read twice counts";
    EXPECT_EQ(text("Index/Folders"), "/a\n/b") << "a line end inside quotes is part of the value";
    EXPECT_EQ(text("broken/x"), "1");
    EXPECT_EQ(text("a comment "), "(none)");
    EXPECT_EQ(file.BadLines(), (std::vector<int>{5, 16}));
}

TEST(SettingsFileTest, AFileThatCannotBeReadSaysWhy)
{
    TempFolder dir;
    const Result<SettingsFile> missing = SettingsFile::Read(dir / "none.conf");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.Code(), ErrorCode::NotFound);
    // On Linux a folder can be opened for reading and fails at the first read, so this covers an
    // error that comes after a successful open.
    std::filesystem::create_directory(dir / "folder.conf");
    const Result<SettingsFile> folder = SettingsFile::Read(dir / "folder.conf");
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.Reason().find("Is a directory"), std::string::npos) << folder.Reason();
    const Result<SettingsFile> read = SettingsFile::Read(dir.WriteFile("a.conf", "[Index]\nLive=false\n"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Find("Index/Live")->text, "false");
}

} // namespace
