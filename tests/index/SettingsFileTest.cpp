/*
 * Checks the settings file in both directions: text parsed into typed values, values formatted
 * into text, and whole files read from and written to disk. Keys are addressed as "section/key",
 * and those of [General] by the bare key. Two tables of cases fix the escaping rules, and the
 * second one also parses its own output again. The tests on disk cover modes, links, missing
 * folders and refusals, where the rule is that settings which cannot be read are not replaced.
 */
#include "index/SettingsFile.h"
#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace {

using Kind = SettingsFile::Value::Kind;

// What a value line gives: its kind, and its text or its items.
struct Case {
    const char* line;
    Kind kind;
    std::vector<std::string> texts; // the text alone, or the items; none: not looked at
};

// Each case is one value as it stands after "key=". Unquoted spaces at the ends fall away, an
// unquoted comma makes a list, and an unquoted semicolon starts a comment. A leading @ marks a
// typed value, so a text that starts with one is written with two. One typed item within a list,
// as in "a, @ByteArray(b)", turns the whole value into Kind::Other.
TEST(SettingsFileTest, ValuesAreReadAsTheSettingsLibraryWritesThem)
{
    // A \x escape takes all the hex digits that follow and keeps the low 16 bits: \x1f600 becomes
    // U+F600. A character above that range needs a surrogate pair, so \xd83d\xde00 gives U+1F600,
    // while \xd83d alone becomes the replacement character U+FFFD. Three octal digits work as
    // well: \101 is 65, the letter A.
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
        {"caf\\xe9", Kind::Text, {"caf\xC3\xA9"}},
        {"\\xd83d\\xde00, \\xd83d", Kind::List, {"\xF0\x9F\x98\x80", "\xEF\xBF\xBD"}},
        {"\\x1f600", Kind::Text, {"\xEF\x98\x80"}},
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
        ASSERT_NE(value, nullptr) << c.line;
        EXPECT_EQ(value->kind, c.kind) << c.line;
        // A list is compared by its items and everything else by its text. Cases without texts are
        // checked for their kind only, while the empty line expects one empty text and so is
        // compared.
        if (c.kind == Kind::List) {
            EXPECT_EQ(value->items, c.texts) << c.line;
        } else if (!c.texts.empty()) {
            EXPECT_EQ(value->text, c.texts.front()) << c.line;
        }
        // Odd values such as an unknown @ type or a lone surrogate are still settings, so none of
        // them may be reported as a bad line.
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
    const auto text = [&](const char* key) {
        const SettingsFile::Value* value = file.Find(key);
        return value ? value->text : std::string("(none)");
    };
    // The byte order mark before it is not part of the key, and a key ahead of any section has no
    // prefix.
    EXPECT_EQ(text("Top"), "1");
    EXPECT_EQ(text("HotKey"), "Meta+J");
    // The percent sign tells a section really named General from the [General] that holds the keys
    // without a prefix.
    EXPECT_EQ(text("General/Inner"), "x");
    // In names %20 is a space, %U00e9 is é, and a backslash stands for the slash between groups.
    EXPECT_EQ(text("a b/k\xC3\xA9y/sub"), "y");
    EXPECT_EQ(text("Index/Live"), "true") << "the last of a key read twice counts";
    EXPECT_EQ(text("Index/Folders"), "/a\n/b") << "a line end inside quotes is part of the value";
    // A header without its closing bracket is reported as bad, yet it still opens a section for
    // the keys after it.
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
    // A folder is there but has no bytes to read, so the reason has to be the system's own text
    // and not that nothing was found.
    std::filesystem::create_directory(dir / "folder.conf");
    const Result<SettingsFile> folder = SettingsFile::Read(dir / "folder.conf");
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.Reason().find("Is a directory"), std::string::npos) << folder.Reason();
    const Result<SettingsFile> read = SettingsFile::Read(dir.WriteFile("a.conf", "[Index]\nLive=false\n"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Find("Index/Live")->text, "false");
}

// What each value becomes in the file, as the window's settings library
// writes it, and that it reads back the same.
TEST(SettingsFileTest, ValuesAreWrittenAsTheSettingsLibraryWritesThem)
{
    using Value = SettingsFile::Value;
    // Commas, semicolons, equals signs, quotes and outer spaces bring quotes around the text. A
    // hex digit right after a numeric escape would be read as part of it, so it is escaped too:
    // byte 1 followed by "1b g" becomes \x1\x31\x62 g, where the space ends the run and g stays
    // plain. A text with a zero byte is wrapped in @String(...). Typed values escape bytes from
    // 0x7f up, which a plain text keeps.
    const std::pair<Value, const char*> cases[] = {
        {Value::OfText("plain"), "plain"},
        {Value::OfText(""), ""},
        {Value::OfText(" lead"), "\" lead\""},
        {Value::OfText("trail "), "\"trail \""},
        {Value::OfText("a,b"), "\"a,b\""},
        {Value::OfText("say \"hi\"; then=go"), "\"say \\\"hi\\\"; then=go\""},
        {Value::OfText("C:\\dir\\x41"), "C:\\\\dir\\\\x41"},
        {Value::OfText("tab\there\nline\r\a\b\f\v"), "tab\\there\\nline\\r\\a\\b\\f\\v"},
        {Value::OfText("\x01" "1b g\x1f"), "\\x1\\x31\\x62 g\\x1f"},
        {Value::OfText("caf\xC3\xA9 \xF0\x9F\x98\x80 \x7F"), "caf\xC3\xA9 \xF0\x9F\x98\x80 \x7F"},
        {Value::OfText("not \xFF utf-8"), "not \xFF utf-8"},
        {Value::OfText("@Size(1 2)"), "@@Size(1 2)"},
        {Value::OfText(std::string("a\0" "1b", 4)), "@String(a\\0\\x31\\x62)"},
        {Value::OfFlag(true), "true"},
        {Value::OfNumber(-42), "-42"},
        {Value::OfList({}), "@Invalid()"},
        {Value::OfList({"only"}), "only"},
        {Value::OfList({"/a b", "/c,d", " e ", "@f", ""}), "/a b, \"/c,d\", \" e \", @@f, "},
        {Value::OfOther("@Size(700 500)"), "@Size(700 500)"},
        {Value::OfOther(std::string("@ByteArray(a\0b\xC3\xBF\x7F" "c)", 19)), "@ByteArray(a\\0\\x62\\xff\\x7f\\x63)"},
    };
    // Each value goes through Set and Format, is compared with the exact line, and is then parsed
    // again from that output.
    for (const auto& [value, line] : cases) {
        SettingsFile file;
        file.Set("S/key", value);
        const std::string text = file.Format();
        EXPECT_EQ(text, std::string("[S]\nkey=") + line + "\n");

        const SettingsFile again = SettingsFile::Parse(text);
        const SettingsFile::Value* read = again.Find("S/key");
        ASSERT_NE(read, nullptr) << line;
        // The written line has no room for these two differences: a list of one looks like a plain
        // text, and an empty list is written as @Invalid(), which reads as no value.
        if (value.kind == Kind::List && value.items.size() == 1) {
            EXPECT_EQ(read->text, value.items.front()) << "a list of one reads back as a text: " << line;
        } else if (value.kind == Kind::List && value.items.empty()) {
            EXPECT_EQ(read->kind, Kind::Empty) << line;
        } else {
            EXPECT_EQ(read->kind, value.kind) << line;
            EXPECT_EQ(read->text, value.text) << line;
            EXPECT_EQ(read->items, value.items) << line;
        }
    }
}

// The whole file as the library writes it: [General] first, then sections
// and keys by name; what was no setting goes, and a value of other types
// read from the file is written as it was.
TEST(SettingsFileTest, AFileIsWrittenWholeInTheLibrarysOrder)
{
    // The sections and keys are out of order on purpose, with a comment and a line without an
    // equals sign among them, so that Format has something to sort and to drop.
    SettingsFile file = SettingsFile::Parse("; a comment\n"
                                            "[Window]\nSize=@Size(1 2)\nZeta=1\nAlpha = a , b\nMixed=@Size(1 2) , x\n\n"
                                            "[Index]\nLive=false\nno setting here\n"
                                            "[General]\nHotKey=X\n"
                                            "[%General]\ninner=1\n"
                                            "[a b]\nk%E9y\\sub=2\n");
    // Set adds to a section that exists, creates one that does not, such as Search, and puts a key
    // without a slash into [General].
    file.Set("Index/Folders", SettingsFile::Value::OfList({"/x"}));
    file.Set("Search/AsYouType", SettingsFile::Value::OfFlag(true));
    file.Set("Notifications", SettingsFile::Value::OfFlag(true));
    // This key was read as X, so Set replaces the value in place and leaves one HotKey line.
    file.Set("HotKey", SettingsFile::Value::OfText("Meta+J"));
    // Capitals sort before small letters, which puts [a%20b] after [Window]. The list "a , b" is
    // written anew as "a, b", whereas Mixed contains a typed item and keeps its original spacing.
    EXPECT_EQ(file.Format(), "[General]\nHotKey=Meta+J\nNotifications=true\n\n"
                             "[%General]\ninner=1\n\n"
                             "[Index]\nFolders=/x\nLive=false\n\n"
                             "[Search]\nAsYouType=true\n\n"
                             "[Window]\nAlpha=a, b\nMixed=@Size(1 2) , x\nSize=@Size(1 2)\nZeta=1\n\n"
                             "[a%20b]\nk%E9y\\sub=2\n");
    EXPECT_EQ(SettingsFile().Format(), "");
}

TEST(SettingsFileTest, WritingPutsTheWholeFileInPlaceAsTheDesktopExpectsIt)
{
    TempFolder dir;
    SettingsFile file;
    file.Set("Index/Live", SettingsFile::Value::OfFlag(false));

    // A first file, in folders that are not there yet, as the umask has it.
    const std::string path = dir / "config/ZelSoftware/Lumidex.conf";
    ASSERT_TRUE(file.Write(path));
    EXPECT_EQ(FileBytes(path), "[Index]\nLive=false\n");
    // The umask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // With a umask of 022, for instance, the file gets 0644 and the new folders get 0755.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
    ASSERT_EQ(stat((dir / "config").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);

    // A file's own mode stays; a link stays a link, and what it leads to is written.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    const std::string link = dir / "link.conf";
    std::filesystem::create_symlink(path, link);
    file.Set("Index/RebuildDays", SettingsFile::Value::OfNumber(5));
    ASSERT_TRUE(file.Write(link));
    // Renaming a new file onto the link's own path would have replaced the link, so the write has
    // to find out where it leads first.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(FileBytes(path), "[Index]\nLive=false\nRebuildDays=5\n");
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The umask rule holds for new files only: the 0600 given above must outlast the replacement
    // of the contents.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Counts the folder's entries, so a temporary file left by either write would make it 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "config/ZelSoftware"),
                            std::filesystem::directory_iterator()),
              1) << "nothing is left beside the file";

    // Where no file can be, writing says so, and reading it to change it
    // finds nothing to keep.
    dir.WriteFile("blocked", "a file");
    // A plain file stands where the path needs a folder, so nothing can exist below it or be
    // created there.
    const std::string below = dir / "blocked/Lumidex.conf";
    const Status blocked = file.Write(below);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.Reason(), "Cannot write the settings file " + below + ": Not a directory");
    // Unlike Read, which fails for a missing file, ReadForChange treats it as empty settings, so
    // that a first change has something to start from.
    const Result<SettingsFile> nothing = SettingsFile::ReadForChange(below);
    ASSERT_TRUE(nothing);
    EXPECT_EQ(nothing->Format(), "");
}

// A file that is there but cannot be read is not written over: what it
// holds would be lost.
TEST(SettingsFileTest, AFileThatCannotBeReadIsNotChanged)
{
    TempFolder dir;
    const std::string path = dir.WriteFile("settings/Lumidex.conf", "[Index]\nLive=false\n");
    const int status = RunInChild([&] {
        // Mode 0200 stops reading only for a user who is not root, hence the child that gives root
        // up after the modes are set. The folder is open to everyone, so a new file could be put
        // over the old one; the refusal must come from the failed read alone. As a result 2 means
        // that the setup failed and 1 a wrong outcome.
        if (chmod(path.c_str(), 0200) != 0 || chmod(dir.Path().c_str(), 0755) != 0 ||
            chmod((dir / "settings").c_str(), 0777) != 0 || !DropToNobody())
            return 2;
        const Result<SettingsFile> file = SettingsFile::ReadForChange(path);
        return !file && file.Reason() == "Cannot write the settings file " + path +
                                             " without reading it: Permission denied" ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
