#include "app/DataLocations.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

namespace {

mode_t Mode(const std::string& path)
{
    struct stat st{};
    stat(path.c_str(), &st);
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
    const std::regex name(R"(Lum[0-9a-f]+\.tmp)");
    for (const std::string& path : {first, second}) {
        EXPECT_EQ(std::filesystem::path(path).parent_path(), dir.Path());
        EXPECT_TRUE(std::regex_match(std::filesystem::path(path).filename().string(), name)) << path;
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
    std::filesystem::remove(path);
}

} // namespace
