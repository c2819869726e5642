/*
 * Checks where the index database, the timings file and the scratch files are placed, which modes
 * and locks they get, and which leftovers a sweep removes. The tests work in a fresh TempFolder,
 * named through XDG_DATA_HOME or HOME or handed over as an argument, so the caller's own data
 * folder is left out of it. Results are checked with plain file system calls. For scratch files
 * the lock matters most: it tells a file in use from one left behind, so the tests probe it with a
 * second open of the same file.
 */
#include "index/DataLocations.h"
#include "index/ScratchFile.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "Lum" + hexadecimal digits + ".tmp"
bool IsTempName(const std::string& name)
{
    const std::string prefix = "Lum", suffix = ".tmp";
    // At least one digit is required: "Lum.tmp" has 7 characters, just the 3 + 4 of prefix and
    // suffix, and is refused. This also keeps the unsigned subtraction below from wrapping on
    // shorter names.
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // isxdigit takes both cases, so the second check narrows it to 0-9 and a-f: "0badcafe" passes,
    // "0BADCAFE" does not.
    return std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); });
}

mode_t Mode(const std::string& path)
{
    struct stat st{};
    stat(path.c_str(), &st);
    // The mask drops the file type and keeps the permissions together with the setuid, setgid and
    // sticky bits, so a comparison with 0700 also fails when one of those is set.
    return st.st_mode & 07777;
}

TEST(DataLocations, DatabaseLivesInTheXdgDataFolder)
{
    TempFolder dir;
    ScopedEnv xdg("XDG_DATA_HOME", (dir / "data").c_str());
    ScopedEnv home("HOME", (dir / "home").c_str());

    const std::string expected = dir / "data/Lumidex/Lumidex.db";
    // Asked before anything is created: the check for a missing folder that follows would mean
    // nothing after a call with true.
    EXPECT_EQ(GetDatabasePath(false), expected);
    EXPECT_FALSE(std::filesystem::exists(dir / "data")) << "nothing is made without createFolder";

    // Neither data nor data/Lumidex exists yet, so both levels have to be made by this one call.
    EXPECT_EQ(GetDatabasePath(true), expected);
    EXPECT_EQ(Mode(dir / "data/Lumidex"), 0700u);
    EXPECT_EQ(GetDatabasePath(true), expected) << "an existing folder is no error";
    EXPECT_EQ(GetTimingsPath(), dir / "data/Lumidex/timings.txt");
}

TEST(DataLocations, RelativeOrMissingXdgFallsBackToHome)
{
    TempFolder dir;
    ScopedEnv home("HOME", (dir / "home").c_str());
    // A relative path, an empty value and no variable at all must give the same answer. The loop
    // passes false, so a relative value cannot leave a folder in the working directory.
    for (const char* xdg : {"relative/data", "", static_cast<const char*>(nullptr)}) {
        ScopedEnv variable("XDG_DATA_HOME", xdg);
        EXPECT_EQ(GetDatabasePath(false), dir / "home/.local/share/Lumidex/Lumidex.db");
    }
    // Made with the variable still unset: whatever the caller's environment
    // names, the test makes its folder in its own home alone.
    ScopedEnv unset("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(GetDatabasePath(true), dir / "home/.local/share/Lumidex/Lumidex.db");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "home/.local/share/Lumidex"));
}

TEST(DataLocations, FolderThatCannotBeMadeGivesAnEmptyPath)
{
    TempFolder dir;
    const std::string file = dir.WriteFile("plain-file");
    ScopedEnv xdg("XDG_DATA_HOME", file.c_str()); // a file where a folder should be
    // mkdir below a plain file fails with ENOTDIR even for root, whereas a folder closed by its
    // mode would not stop a test run as root.
    EXPECT_EQ(GetDatabasePath(true), "");
}

TEST(DataLocations, AnExistingDataFolderIsMadePrivate)
{
    TempFolder dir;
    ScopedEnv xdg("XDG_DATA_HOME", dir.Path().c_str());
    // Under the usual umask of 022 the folder really starts as 0755, so 0700 afterwards shows that
    // the mode of a folder already there was tightened.
    ASSERT_EQ(mkdir((dir / "Lumidex").c_str(), 0755), 0);
    ASSERT_FALSE(GetDatabasePath(true).empty());
    EXPECT_EQ(Mode(dir / "Lumidex"), 0700u);
}

// A data folder that is a link to a folder the user keeps elsewhere (on a
// larger disk, shared with other programs): the folder linked to is the
// user's, and keeps its mode.
TEST(DataLocations, AFolderLinkedToIsLeftAsItIs)
{
    TempFolder dir;
    ScopedEnv xdg("XDG_DATA_HOME", dir.Path().c_str());
    ASSERT_EQ(mkdir((dir / "elsewhere").c_str(), 0755), 0);
    // mkdir's mode is cut by the umask, chmod's is not; this makes the 0755 compared at the end
    // exact.
    ASSERT_EQ(chmod((dir / "elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "Lumidex").c_str()), 0);
    // The path keeps the name of the link; it is not resolved to "elsewhere".
    EXPECT_EQ(GetDatabasePath(true), dir / "Lumidex/Lumidex.db");
    EXPECT_EQ(Mode(dir / "elsewhere"), 0755u);
}

// A flock lock belongs to the open file description, so a second open competes with the lock a
// ScratchFile holds even inside one process. LOCK_NB turns waiting into an immediate EWOULDBLOCK.
// If the file was free, the lock taken here goes again with the close.
bool IsLockedByAnother(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return locked;
}

TEST(ScratchFile, IsNewEmptyPrivateLockedAndGoesWithItsCompanions)
{
    TempFolder dir;
    std::string firstPath;
    {
        ScratchFile first, second;
        // Both files exist at the same time, so the second name has to differ from one already in
        // use in the folder.
        const std::string paths[] = {GetTempDatabasePath(first, dir.Path().string()),
                                     GetTempDatabasePath(second, dir.Path().string())};
        EXPECT_EQ(paths[0], first.Path());
        EXPECT_EQ(paths[1], second.Path());
        EXPECT_NE(first.Path(), second.Path());
        for (const ScratchFile* file : {&first, &second}) {
            EXPECT_EQ(std::filesystem::path(file->Path()).parent_path(), dir.Path());
            EXPECT_TRUE(IsTempName(std::filesystem::path(file->Path()).filename().string())) << file->Path();
            EXPECT_EQ(std::filesystem::file_size(file->Path()), 0u);
            EXPECT_EQ(Mode(file->Path()), 0600u);
            EXPECT_TRUE(IsLockedByAnother(file->Path()));
        }
        firstPath = first.Path();
        // A companion is known by its name alone, the scratch file's own plus ".image". The test
        // writes it, and the end of the scope has to remove it along with first.
        dir.WriteFile(std::filesystem::path(firstPath).filename().string() + ".image", "image");
        // Keeping spares the file from removal at the end of the scope, but its lock is still
        // released there.
        second.Keep();
    }
    EXPECT_FALSE(std::filesystem::exists(firstPath));
    EXPECT_FALSE(std::filesystem::exists(firstPath + ".image"));
    // Three files were in the folder: two scratch files and one image. The first scratch file and
    // its image are gone, which leaves 1.
    std::size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        EXPECT_FALSE(IsLockedByAnother(entry.path())) << "a kept file is let go";
        ++left;
    }
    EXPECT_EQ(left, 1u) << "the kept one stays";
}

// Without a folder, the scratch file is made in the data folder, which is
// made first when it is missing.
TEST(ScratchFile, IsMadeInTheDataFolderUnlessToldWhere)
{
    TempFolder dir;
    const ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
    ScratchFile scratch;
    const std::string path = GetTempDatabasePath(scratch);
    ASSERT_FALSE(path.empty()) << std::strerror(errno);
    EXPECT_EQ(std::filesystem::path(path).parent_path(), dir / "data/Lumidex");
    EXPECT_EQ(Mode(dir / "data/Lumidex"), 0700u);
    EXPECT_TRUE(IsLockedByAnother(path));

    // The variable now names a plain file, while scratch, made under the earlier setting, stays
    // alive in its own folder.
    const ScopedEnv blocked("XDG_DATA_HOME", dir.WriteFile("file", "a file where a folder should be").c_str());
    ScratchFile none;
    EXPECT_EQ(GetTempDatabasePath(none), "") << "no scratch file where the data folder cannot be";
    EXPECT_NE(errno, 0);
}

TEST(ScratchFile, SweepTakesLeftoversOnlyAndNotWhatALiveRunHolds)
{
    TempFolder dir;
    const std::string folder = dir.Path().string();
    // Holds its lock until the test ends, so the sweep has to pass over this file and its image
    // although both have the scratch form.
    ScratchFile live;
    ASSERT_TRUE(live.Create(folder));
    dir.WriteFile(std::filesystem::path(live.Path()).filename().string() + ".image", "live image");

    // Left by runs that died: a file nobody locks, with its image and
    // journal; an image whose file is gone.
    const std::string dead = dir.WriteFile("Lum0badcafe.tmp", "dead");
    dir.WriteFile("Lum0badcafe.tmp.image", "dead image");
    dir.WriteFile("Lum0badcafe.tmp-journal", "dead journal");
    dir.WriteFile("Lum12345678.tmp.image", "orphan image");
    // Not of the scratch form: the user's own.
    const std::vector<std::string> others = {"Lumidex.db", "Lum1234.tmp", "Lum0BADCAFE.tmp", "Lum0badcafe.tmp.bak",
                                             "notes.tmp"};
    // "Lum1234.tmp" would pass IsTempName, which asks for no number of digits, yet the sweep must
    // leave it, as it must the upper-case digits and the ".bak" ending.
    for (const std::string& name : others)
        dir.WriteFile(name, "keep");

    // Four files go, but the count is 1: the image, the journal and the orphan image are not
    // counted, just the scratch file itself.
    EXPECT_EQ(SweepScratchFiles(folder), 1u);
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        left.insert(entry.path().filename().string());
    std::set<std::string> expected(others.begin(), others.end());
    expected.insert(std::filesystem::path(live.Path()).filename().string());
    expected.insert(std::filesystem::path(live.Path()).filename().string() + ".image");
    EXPECT_EQ(left, expected);
}

} // namespace
