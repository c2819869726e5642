#include "CliRunner.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

Lines SortedNulSeparated(const std::string& bytes)
{
    Lines lines;
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = bytes.find('\0', start)) != std::string::npos; start = end + 1)
        lines.push_back(bytes.substr(start, end - start));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A small tree, in a folder where a run's scratch files can be seen to go.
class IndexProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir.WriteFile("tree/a/b/deep.txt", "12345");
        m_dir.WriteFile("tree/a/notes.md");
        m_dir.WriteFile("tree/line\nbreak");
        m_dir.WriteFile("tree/.hidden");
        fs::create_directories(m_dir.Path() / "tree/empty");
    }

    Lines TreePaths() const
    {
        const std::string tree = m_tree;
        return {tree + "/.hidden", tree + "/a", tree + "/a/b", tree + "/a/b/deep.txt", tree + "/a/notes.md",
                tree + "/empty", tree + "/line\nbreak"};
    }

    // A run's scratch file lies beside the index it makes.
    bool ScratchFilesLeft() const
    {
        for (const auto& entry : fs::recursive_directory_iterator(m_dir.Path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("Lum") && name.ends_with(".tmp"))
                return true;
        }
        return false;
    }

    // The settings file the runs read, in the test's own folder.
    void WriteSettings(const std::string& content) const { m_dir.WriteFile("config/ZelSoftware/Lumidex.conf", content); }

    TempFolder m_dir;
    const std::string m_tree = m_dir / "tree";
    const ScopedEnv m_config{"XDG_CONFIG_HOME", (m_dir / "config").c_str()};
};

TEST_F(IndexProgramTest, IndexesTheRootsIntoTheFileGiven)
{
    const std::string db = m_dir / "new.db";
    const CliRun index = RunCli({"index", "--root", m_tree + "/", "--db", db});
    EXPECT_EQ(index.status, 0) << index.err;
    EXPECT_EQ(index.out, "Lumidex completed indexing. 7 files found.\n");
    EXPECT_EQ(index.err, ""); // no progress line off a terminal
    EXPECT_FALSE(ScratchFilesLeft());

    const CliRun all = RunCli({"search", "--db", db, "-0", ""});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(SortedNulSeparated(all.out), TreePaths());

    const CliRun deep = RunCli({"search", "--db", db, "--category", "documents", "deep"});
    EXPECT_EQ(deep.out, m_tree + "/a/b/deep.txt\n");

    // Searched from the image written beside the index; with the image cut
    // short, by SQL, with the same answer and the image left as it is.
    const std::string image = FileBytes(db + ".image");
    ASSERT_GT(image.size(), 0u);
    std::ofstream(db + ".image", std::ios::binary | std::ios::trunc) << image.substr(0, image.size() / 2);
    const CliRun bySql = RunCli({"search", "--db", db, "-0", ""});
    EXPECT_EQ(SortedNulSeparated(bySql.out), TreePaths());
    EXPECT_EQ(FileBytes(db + ".image"), image.substr(0, image.size() / 2));
}

// --exclude leaves out, for one run, a folder (a value with a '/') and
// names by pattern.
TEST_F(IndexProgramTest, ExcludeLeavesOutFoldersAndNames)
{
    const std::string db = m_dir / "new.db";
    const CliRun index =
        RunCli({"index", "--root", m_tree, "--db", db, "--exclude", m_tree + "/a/b/", "--exclude=*.md", "--exclude",
                "line?break"});
    ASSERT_EQ(index.status, 0) << index.err;
    EXPECT_EQ(index.out, "Lumidex completed indexing. 3 files found.\n");
    const CliRun all = RunCli({"search", "--db", db, "-0", ""});
    EXPECT_EQ(SortedNulSeparated(all.out), (Lines{m_tree + "/.hidden", m_tree + "/a", m_tree + "/empty"}));
}

// Lumidex's own index obeys the settings file: its folders and extra
// folders, unless --root names others for the run, and what it excludes,
// always. A --db index of the user's own takes the file only with --settings.
TEST_F(IndexProgramTest, TheSettingsFileDecidesWhatLumidexsOwnIndexHolds)
{
    const ScopedEnv data("XDG_DATA_HOME", (m_dir / "data").c_str());
    m_dir.WriteFile("usb/photo.jpg");
    m_dir.WriteFile("usb/song.mp3");
    WriteSettings("[Index]\n"
                  "Folders=" + m_tree + "/a\n"
                  "ExtraFolders=" + m_dir / "usb" + ", " + m_dir / "unplugged" + "\n"
                  "ExcludedFolders=" + m_tree + "/a/b\n"
                  "ExcludedNames=.hidden, photo.*\n"
                  "RebuildDays=often\n");
    const auto indexed = [&](const std::vector<std::string>& args, const std::string& db = {}) {
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<std::string> search = {"search", "-0", ""};
        if (!db.empty())
            search.insert(search.begin() + 1, {"--db", db});
        return SortedNulSeparated(RunCli(search).out);
    };

    // A search lists what lies below the roots.
    EXPECT_EQ(indexed({"index"}), (Lines{m_tree + "/a/notes.md", m_dir / "usb/song.mp3"}));
    const CliRun warned = RunCli({"index"});
    EXPECT_EQ(warned.err, "lumidex-cli: settings: [Index] RebuildDays is not a whole number of days from 1 to 365; 3 "
                          "is used.\n");
    EXPECT_EQ(indexed({"index", "--root", m_tree}),
              (Lines{m_tree + "/a", m_tree + "/a/notes.md", m_tree + "/empty", m_tree + "/line\nbreak"}));

    const std::string own = m_dir / "own.db";
    EXPECT_EQ(indexed({"index", "--root", m_tree, "--db", own}, own), TreePaths());
    EXPECT_EQ(indexed({"index", "--db", own, "--settings"}, own), (Lines{m_tree + "/a/notes.md", m_dir / "usb/song.mp3"}));
}

// An index kept inside the tree it lists: a run again over the tree meets
// the old index with its journal, image and overlay, and its own scratch
// file, and records none of them.
TEST_F(IndexProgramTest, AnIndexInsideItsRootListsNoneOfItsOwnFiles)
{
    fs::create_directories(m_dir / "tree/index");
    const std::string db = m_dir / "tree/index/Lumidex.db";
    ASSERT_EQ(RunCli({"index", "--root", m_tree, "--db", db}).status, 0);
    std::ofstream(db + "-journal") << "";
    std::ofstream(db + ".overlay") << "";
    const CliRun again = RunCli({"index", "--root", m_tree, "--db", db});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "Lumidex completed indexing. 8 files found.\n");

    Lines expected = TreePaths();
    expected.push_back(m_tree + "/index");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedNulSeparated(RunCli({"search", "--db", db, "-0", ""}).out), expected);
}

TEST_F(IndexProgramTest, ReplacesTheWindowsIndex)
{
    const ScopedEnv data("XDG_DATA_HOME", (m_dir / "data").c_str());
    const CliRun first = RunCli({"index", "--root", m_tree});
    ASSERT_EQ(first.status, 0) << first.err;
    const fs::path index = m_dir.Path() / "data/Lumidex/Lumidex.db";
    ASSERT_TRUE(fs::exists(index));
    struct stat st;
    ASSERT_EQ(stat(index.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    m_dir.WriteFile("tree/a/later.txt");
    EXPECT_EQ(RunCli({"search", "later"}).status, 1);
    const CliRun second = RunCli({"index", "--root", m_tree});
    EXPECT_EQ(second.out, "Lumidex completed indexing. 8 files found.\n");
    const CliRun found = RunCli({"search", "later"});
    EXPECT_EQ(found.status, 0);
    EXPECT_EQ(found.out, m_tree + "/a/later.txt\n");
    EXPECT_FALSE(ScratchFilesLeft());
}

TEST_F(IndexProgramTest, AFailedInstallLeavesTheOldIndexAndNoScratchFile)
{
    // A folder where the index should go: the new file cannot replace it.
    const fs::path target = m_dir.Path() / "taken";
    m_dir.WriteFile("taken/old-index-content", "old");
    const CliRun run = RunCli({"index", "--root", m_tree, "--db", target.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("lumidex-cli: Error updating database: "), std::string::npos) << run.err;
    EXPECT_EQ(FileBytes(target / "old-index-content"), "old");
    EXPECT_FALSE(ScratchFilesLeft());
}

TEST_F(IndexProgramTest, AnInstalledIndexIsSuccessEvenWhenItsMessageCannotBeWritten)
{
    const std::string db = m_dir / "new.db";
    const CliRun run = RunCli({"index", "--root", m_tree, "--db", db}, OutputTo("/dev/full"));
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("the index was put in place (7 files found), but standard output failed: No space left "
                           "on device"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(fs::exists(db));
}

// A disk too full for the search image: the index is whole without it and
// goes in place, the old image goes with the old index, and the run says
// that the new one came without its image.
TEST_F(IndexProgramTest, AnIndexWithoutItsImageIsInPlaceAndSaysSo)
{
    const std::string db = m_dir / "new.db";
    ASSERT_EQ(RunCli({"index", "--root", m_tree, "--db", db}).status, 0);
    ASSERT_TRUE(fs::exists(db + ".image"));

    // The small tree's index takes a few pages; its image does not fit.
    CliRunOptions options;
    options.sizeLimit = 20 * 1024;
    m_dir.WriteFile("tree/a/later.txt");
    const CliRun run = RunCli({"index", "--root", m_tree, "--db", db}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Lumidex completed indexing. 8 files found.\n");
    EXPECT_EQ(run.err, "lumidex-cli: warning: the index was put in place without its search image (cannot write "
                       "the search image: File too large); searches read the index itself until Lumidex makes a "
                       "new image\n");
    EXPECT_FALSE(fs::exists(db + ".image"));
    EXPECT_FALSE(ScratchFilesLeft());
    EXPECT_EQ(RunCli({"search", "--db", db, "later"}).out, m_tree + "/a/later.txt\n");
}

TEST_F(IndexProgramTest, TooFewDescriptorsFailTheRunAndKeepTheOldIndex)
{
    // Before, a run under a low limit passed over every folder it could not
    // open and put a truncated index in place.
    const std::string db = m_dir.WriteFile("old.db", "old index");
    CliRunOptions options;
    options.fileLimit = 8;
    const CliRun run = RunCli({"index", "--root", m_tree, "--db", db}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("indexing failed: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Too many open files"), std::string::npos) << run.err;
    EXPECT_EQ(FileBytes(db), "old index");
    EXPECT_FALSE(ScratchFilesLeft());
}

TEST_F(IndexProgramTest, RefusesRootsAndTargetsThatCannotWork)
{
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"index", "--root", m_dir / "missing"}, "cannot index '" + (m_dir / "missing") + "': No such file"},
        {{"index", "--root", m_tree + "/a/notes.md"}, "Not a directory"},
        {{"index", "--root", m_tree, "--db", m_dir / "no/such/folder.db"}, "cannot write"},
    };
    for (const auto& c : cases) {
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(ScratchFilesLeft());
    }
    EXPECT_FALSE(fs::exists(m_dir.Path() / "no"));
}

TEST_F(IndexProgramTest, DrawsTheProgressLineOnATerminal)
{
    const CliRun run = RunCli({"index", "--root", m_tree, "--db", m_dir / "new.db"}, ErrorsOnTerminal());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Lumidex completed indexing. 7 files found.\n");
    // At least the first folder's report is drawn, and the line is wiped
    // before the closing message.
    EXPECT_TRUE(run.err.starts_with("\r(")) << run.err;
    EXPECT_NE(run.err.find(" files) "), std::string::npos);
    EXPECT_NE(run.err.find(" entries/s\x1b[K"), std::string::npos);
    EXPECT_TRUE(run.err.ends_with("\r\x1b[K"));
}

TEST_F(IndexProgramTest, CtrlCStopsTheRunAndKeepsTheOldIndex)
{
    // Enough entries that the walk is still under way when the signal
    // arrives, a moment after its first progress line.
    for (int folder = 0; folder < 100; ++folder) {
        const fs::path path = m_dir.Path() / "tree/many" / std::to_string(folder);
        fs::create_directories(path);
        for (int file = 0; file < 200; ++file)
            std::ofstream(path / ("file-" + std::to_string(file)));
    }
    const std::string db = m_dir.WriteFile("old.db", "old index");

    CliChild child = StartCli({"index", "--root", m_tree, "--db", db}, ErrorsOnTerminal());
    char first = 0;
    ASSERT_EQ(read(child.err, &first, 1), 1);
    kill(child.pid, SIGINT);
    const CliRun run = FinishCli(child);

    EXPECT_EQ(run.status, 128 + SIGINT);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("lumidex-cli: indexing stopped; the index was left as it was"), std::string::npos)
        << run.err;
    EXPECT_EQ(FileBytes(db), "old index");
    EXPECT_FALSE(ScratchFilesLeft());
}

} // namespace
