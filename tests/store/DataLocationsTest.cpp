/*
 * Checks which paths the program picks for its database, its timings file and its temporary
 * databases, and what it falls back to when a variable is missing, relative or names no folder.
 * Each test points the environment at a place of its own through ScopedEnv, then asks for paths
 * and compares them with what is on the disk. Where a TempFolder is used it is declared first, so
 * the variables are restored before the folder they name is removed.
 */
#include "app/DataLocations.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace {

// "Lum" + hexadecimal digits + ".tmp"
bool IsTempName(const std::string& name)
{
    const std::string prefix = "Lum", suffix = ".tmp";
    // The <= turns away a name with nothing between its ends: "Lum.tmp" is 7 long, just 3 + 4, and
    // all_of would accept its empty run of digits.
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); });
}

mode_t Mode(const std::string& path)
{
    struct stat st{};
    stat(path.c_str(), &st);
    // The mask drops the file type, so a folder's 040700 compares equal to 0700. When stat fails,
    // the zeroed st gives 0.
    return st.st_mode & 07777;
}

TEST(DataLocations, DatabaseLivesInTheXdgDataFolder)
{
    TempFolder dir;
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "data").c_str());
    ScopedEnv home("HOME", (dir / "home").c_str());

    const std::string expected = dir / "data/Lumidex/Lumidex.db";
    EXPECT_EQ(GetDatabasePath(false), expected);
    EXPECT_FALSE(std::filesystem::exists(dir / "data")) << "nothing is made without createFolder";

    EXPECT_EQ(GetDatabasePath(true), expected);
    EXPECT_EQ(Mode(dir / "data/Lumidex"), 0700u);
    EXPECT_EQ(GetDatabasePath(true), expected) << "an existing folder is no error";
    EXPECT_EQ(GetTimingsPath(), dir / "data/Lumidex/timings.txt");
}

TEST(DataLocations, RelativeOrMissingXdgFallsBackToHome)
{
    TempFolder dir;
    ScopedEnv home("HOME", (dir / "home").c_str());
    // The null pointer makes ScopedEnv unset the variable, which is a different case from setting
    // it to "".
    for (const char* xdg : {"relative/data", "", static_cast<const char*>(nullptr)}) {
        ScopedEnv variable("XDG_DATA_HOME", xdg);
        EXPECT_EQ(GetDatabasePath(false), dir / "home/.local/share/Lumidex/Lumidex.db");
    }
    EXPECT_EQ(GetDatabasePath(true), dir / "home/.local/share/Lumidex/Lumidex.db");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "home/.local/share/Lumidex"));
}

TEST(DataLocations, FolderThatCannotBeMadeGivesAnEmptyPath)
{
    TempFolder dir;
    const std::string file = dir.WriteFile("plain-file");
    ScopedEnv xdg("XDG_DATA_HOME", file.c_str()); // a file where a folder should be
    EXPECT_EQ(GetDatabasePath(true), "");
}

TEST(DataLocations, TempFilesAreNewEmptyPrivateAndDistinct)
{
    TempFolder dir;
    ScopedEnv tmpdir("TMPDIR", dir.Path().c_str());
    const std::string first = GetTempDatabasePath();
    const std::string second = GetTempDatabasePath();
    ASSERT_FALSE(first.empty());
    EXPECT_NE(first, second);
    for (const std::string& path : {first, second}) {
        EXPECT_EQ(std::filesystem::path(path).parent_path(), dir.Path());
        EXPECT_TRUE(IsTempName(std::filesystem::path(path).filename().string())) << path;
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
        EXPECT_EQ(Mode(path), 0600u);
    }
}

TEST(DataLocations, TmpdirThatIsNoFolderFallsBackToTmp)
{
    ScopedEnv tmpdir("TMPDIR", "/no/such/folder");
    const std::string path = GetTempDatabasePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::filesystem::path(path).parent_path(), "/tmp");
    // No TempFolder holds this file, so the test removes it itself.
    std::filesystem::remove(path);
}

} // namespace
