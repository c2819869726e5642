/*
 * Checks how the index settings are found, read, judged and written back. The fixture points HOME
 * at a temporary folder and unsets XDG_CONFIG_HOME, so no settings of the caller are read. A test
 * writes a text, loads it, and compares both the values and the list of problems, since a bad
 * value gives a default plus a message and no failure. Several tests also compare the file's
 * bytes, because loading must not change it.
 */
#include "index/IndexSettings.h"
#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

class IndexSettingsTest : public ::testing::Test {
protected:
    // Each call writes the same file, so a second call replaces the content under the path the
    // first one returned.
    std::string Write(const std::string& content) { return m_dir.WriteFile("ZelSoftware/Lumidex.conf", content); }

    // Has to stay the first member: members are built in order of declaration and m_home takes its
    // value from this folder.
    TempFolder m_dir;
    ScopedEnv m_home{"HOME", m_dir.Path().c_str()};
    ScopedEnv m_config{"XDG_CONFIG_HOME", nullptr};
};

TEST_F(IndexSettingsTest, TheFileIsFoundWhereTheDesktopKeepsSettings)
{
    EXPECT_EQ(IndexSettings::FilePath(), m_dir / ".config/ZelSoftware/Lumidex.conf");
    const ScopedEnv config("XDG_CONFIG_HOME", (m_dir / "conf").c_str());
    EXPECT_EQ(IndexSettings::FilePath(), m_dir / "conf/ZelSoftware/Lumidex.conf");
    // Set on top of the absolute value above, and still the path under HOME must come back: a
    // relative value counts as none, and the setting it covers is not used either.
    const ScopedEnv relative("XDG_CONFIG_HOME", "conf");
    EXPECT_EQ(IndexSettings::FilePath(), m_dir / ".config/ZelSoftware/Lumidex.conf") << "a relative one is ignored";
}

TEST_F(IndexSettingsTest, AMissingFileGivesTodaysBehaviour)
{
    const IndexSettings settings = IndexSettings::Load(m_dir / "ZelSoftware/Lumidex.conf");
    EXPECT_TRUE(settings.scope.folders.empty());
    EXPECT_TRUE(settings.scope.extraFolders.empty());
    EXPECT_TRUE(settings.scope.excludedFolders.empty());
    EXPECT_TRUE(settings.scope.excludedNames.empty());
    EXPECT_EQ(settings.rebuildDays, 3);
    EXPECT_TRUE(settings.live);
    // A file that does not exist is no problem to report, unlike one that cannot be read.
    EXPECT_TRUE(settings.problems.empty());
}

TEST_F(IndexSettingsTest, EveryKeyIsRead)
{
    // The text also holds a key of another section, which must be passed over without a message.
    const std::string path = Write("[General]\nHotKey=Meta+K\n"
                                   "[Index]\n"
                                   "Folders=/home/ann, ~/work\n"
                                   "ExtraFolders=/media/ann/USB\n"
                                   "ExcludedFolders=~, \"/srv/a, b\"\n"
                                   "ExcludedNames=node_modules, .git, *.o\n"
                                   "RebuildDays=7\n"
                                   "Live=false\n");
    const IndexSettings settings = IndexSettings::Load(path);
    EXPECT_EQ(settings.scope.folders, (std::vector<std::string>{"/home/ann", m_dir / "work"}));
    EXPECT_EQ(settings.scope.extraFolders, (std::vector<std::string>{"/media/ann/USB"}));
    // "~" alone becomes HOME, which is the test's folder. The quotes keep "/srv/a, b" one item;
    // without them the comma would split it in two.
    EXPECT_EQ(settings.scope.excludedFolders, (std::vector<std::string>{m_dir.Path().string(), "/srv/a, b"}));
    EXPECT_EQ(settings.scope.excludedNames, (std::vector<std::string>{"node_modules", ".git", "*.o"}));
    EXPECT_EQ(settings.rebuildDays, 7);
    EXPECT_FALSE(settings.live);
    // The text after << is evaluated when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(settings.problems.empty()) << settings.problems.front();
}

// A value of the wrong type falls back to its default and says so; the
// others are read; the file is left as it was.
TEST_F(IndexSettingsTest, WrongValuesFallBackToTheirDefaultsAndSaySo)
{
    const std::string content = "[Index]\n"
                                "Folders=relative/folder, /kept\n"
                                "ExtraFolders=@ByteArray(/x)\n"
                                "ExcludedNames=*.o\n"
                                "RebuildDays=three\n"
                                "Live=maybe\n";
    const std::string path = Write(content);
    const IndexSettings settings = IndexSettings::Load(path);
    // A bad item costs just itself and the rest of the list is kept, while a value that is no list
    // at all, as with ExtraFolders, is dropped whole.
    EXPECT_EQ(settings.scope.folders, std::vector<std::string>{"/kept"});
    EXPECT_TRUE(settings.scope.extraFolders.empty());
    EXPECT_EQ(settings.scope.excludedNames, std::vector<std::string>{"*.o"});
    EXPECT_EQ(settings.rebuildDays, 3);
    EXPECT_TRUE(settings.live);
    EXPECT_EQ(settings.problems,
              (std::vector<std::string>{
                  "[Index] Folders \"relative/folder\" is not an absolute folder; it is passed over.",
                  "[Index] ExtraFolders is not a list of folders; none is used.",
                  "[Index] RebuildDays is not a whole number of days from 1 to 365; 3 is used.",
                  "[Index] Live is neither true nor false; true is used.",
              }));
    EXPECT_EQ(FileBytes(path), content);

    // 0 is the sign of refusal, which is free because valid days start at 1. The list covers both
    // sides of the range 1 to 365, a fraction, a longer number and an empty text.
    for (const char* days : {"0", "366", "-1", "3.5", "99999", ""})
        EXPECT_EQ(IndexSettings::ReadDays(days), 0) << days;
    EXPECT_EQ(IndexSettings::ReadDays("365"), 365);
    EXPECT_EQ(IndexSettings::ReadBool("TRUE"), 1);
    EXPECT_EQ(IndexSettings::ReadBool("0"), 0);
}

TEST_F(IndexSettingsTest, GarbageAndAnUnreadableFileGiveTheDefaultsAndSaySo)
{
    std::string garbage(4096, '\0');
    // A fixed pattern, the same on every run. As 251 is prime and does not divide 7919, each
    // stretch of 251 bytes holds all values from 0 to 250 once, so zero bytes, line breaks and
    // bytes above 127 are all there.
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 7919) % 251);
    const std::string path = Write(garbage);
    const IndexSettings junk = IndexSettings::Load(path);
    EXPECT_EQ(junk.rebuildDays, 3);
    EXPECT_TRUE(junk.scope.folders.empty());
    // However many lines are junk, they are summed up in a single message.
    ASSERT_EQ(junk.problems.size(), 1u);
    EXPECT_NE(junk.problems[0].find(" more are not a setting; passed over."), std::string::npos) << junk.problems[0];
    EXPECT_EQ(FileBytes(path), garbage);

    // Unreadable to the user: as nobody, where modes deny for real.
    Write("[Index]\nRebuildDays=9\n");
    // The folders are opened to everyone and the file to its owner alone, so it is the file's own
    // mode that denies the read.
    chmod(m_dir.Path().c_str(), 0755);
    chmod((m_dir / "ZelSoftware").c_str(), 0755);
    chmod(path.c_str(), 0600);
    // Changing the user would last for the rest of the process, so it is done in a child. The exit
    // status tells the cases apart: 2 when the change of user failed, 1 for wrong settings, 0 for
    // the expected ones.
    const int status = RunInChild([&] {
        if (!DropToNobody())
            return 2;
        const IndexSettings denied = IndexSettings::Load(path);
        return denied.rebuildDays == 3 && denied.problems.size() == 1 &&
                       denied.problems[0] == "Cannot read " + path + ": Permission denied; the defaults are used."
                   ? 0
                   : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(FileBytes(path), "[Index]\nRebuildDays=9\n");
}

// What the window stores is what everything that indexes reads, folders
// whose names are no UTF-8 included; the file's other keys stay.
TEST_F(IndexSettingsTest, WhatIsStoredIsReadBack)
{
    IndexSettings stored;
    // Each name holds something the file format treats specially: a comma, outer spaces, quotes
    // and a backslash, a byte that is no UTF-8, a line break. All must come back byte for byte.
    stored.scope.folders = {"/srv/a, b", "/srv/ spaced ", "/srv/\"q\"\\", "/srv/not \xFF utf-8", "/srv/line\nbreak"};
    stored.scope.extraFolders = {"/media/one"};
    // This name has the same text as the mark for an empty list, seen at the end of this test, and
    // must still be read back as a name.
    stored.scope.excludedNames = {"@Invalid()", "*.o"};
    stored.rebuildDays = 9;
    stored.live = false;
    const std::string path = Write("[General]\nHotKey=Meta+K\n[Index]\nLive=true\n");
    // Storing starts from what the file already holds, which is how the HotKey line survives;
    // Store changes the object in memory and Write puts it on disk.
    Result<SettingsFile> file = SettingsFile::ReadForChange(path);
    ASSERT_TRUE(file);
    stored.Store(*file);
    ASSERT_TRUE(file->Write(path));

    const IndexSettings read = IndexSettings::Load(path);
    EXPECT_TRUE(read.problems.empty()) << read.problems.front();
    EXPECT_TRUE(read.scope == stored.scope);
    EXPECT_EQ(read.rebuildDays, 9);
    EXPECT_FALSE(read.live);
    EXPECT_NE(FileBytes(path).find("[General]\nHotKey=Meta+K\n"), std::string::npos);
    // excludedFolders was left empty, and an empty list is written out as this mark, not left out.
    EXPECT_NE(FileBytes(path).find("ExcludedFolders=@Invalid()\n"), std::string::npos);
}

} // namespace
