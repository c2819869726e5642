/*
 * Checks how Exclusions decides what an indexing run leaves out: folders by path, names by
 * wildcard pattern. SkipsFolder and SkipsName judge a single folder or name, while LeavesOut
 * judges a whole path including the folders above it. ForRoots adapts a set of exclusions to the
 * roots of one run, and trims the caller's list of roots as it does so.
 */
#include "platform/Exclusions.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace {

// Paths in a temporary folder that does not hold them: taken lexically, and
// nothing of the machine's own disks is looked at.
class ExclusionsTest : public ::testing::Test {
protected:
    std::string At(const std::string& path) const { return m_base + path; }

    TempFolder m_dir;
    // Declared after m_dir because its initializer reads it. The canonical form matters: a link in
    // the temporary folder's own path would otherwise make the expected strings differ from
    // resolved ones.
    const std::string m_base = std::filesystem::canonical(m_dir.Path()).string() + "/none";
};

TEST_F(ExclusionsTest, FoldersByPathAndNamesByPattern)
{
    const Exclusions excluded({At("/home/ann/build"), At("/srv//cache/"), At("/opt/./a/../b")},
                              {"node_modules", ".git", "*.o", "~*", "[Tt]humbs.db", "", "*.o"});
    // Doubled and trailing slashes go and dot parts are resolved, so /opt/./a/../b becomes /opt/b.
    // Among the names, the empty one and the second *.o are dropped and the order is kept.
    EXPECT_EQ(excluded.Folders(), (std::vector<std::string>{At("/home/ann/build"), At("/srv/cache"), At("/opt/b")}));
    EXPECT_EQ(excluded.Names(), (std::vector<std::string>{"node_modules", ".git", "*.o", "~*", "[Tt]humbs.db"}));

    const struct {
        const char* path;
        bool skipped;
    } folders[] = {
        {"/home/ann/build", true}, {"/home/ann/build2", false}, {"/home/ann", false},
        {"/srv/cache", true},      {"/opt/b", true},            {"/opt/a", false},
    };
    for (const auto& folder : folders)
        EXPECT_EQ(excluded.SkipsFolder(At(folder.path)), folder.skipped) << folder.path;

    // The star also matches nothing, so .o falls under *.o. The brackets free only the first
    // letter's case, which is why THUMBS.DB stays.
    const struct {
        const char* name;
        bool skipped;
    } names[] = {
        {"node_modules", true}, {"node_modules2", false}, {".git", true},      {".gitignore", false},
        {"main.o", true},       {".o", true},             {"main.obj", false}, {"~draft.doc", true},
        {"Thumbs.db", true},    {"thumbs.db", true},      {"THUMBS.DB", false},
    };
    for (const auto& name : names)
        EXPECT_EQ(excluded.SkipsName(name.name), name.skipped) << name.name;
    // A long name is matched whole.
    EXPECT_TRUE(excluded.SkipsName(std::string(300, 'x') + ".o"));
    EXPECT_FALSE(Exclusions().SkipsName("main.o"));
    EXPECT_TRUE(Exclusions().IsEmpty());
}

TEST_F(ExclusionsTest, FoldersAreTakenByTheirRealPath)
{
    std::filesystem::create_directories(m_dir.Path() / "real/build");
    std::filesystem::create_directory_symlink(m_dir.Path() / "real", m_dir.Path() / "link");
    const std::string real = std::filesystem::canonical(m_dir.Path() / "real/build").string();
    EXPECT_EQ(PlainFolderPath(m_dir / "link/build/"), real);
    EXPECT_TRUE(Exclusions({m_dir / "link/build"}, {}).SkipsFolder(real));
    EXPECT_EQ(PlainFolderPath(At("//such//folder/../place/")), At("/such/place"));

    // A relative folder is taken from the working folder.
    const auto here = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is set back below before other tests
    // run and before the temporary folder goes away.
    std::filesystem::current_path(m_dir.Path() / "real");
    EXPECT_EQ(PlainFolderPath("missing/x"), std::filesystem::canonical(m_dir.Path() / "real").string() + "/missing/x");
    std::filesystem::current_path(here);
}

TEST_F(ExclusionsTest, RootsOfARunAreSkippedFromOthersAndDroppedInsideExcludedFolders)
{
    std::vector<std::string> roots = {At(""),   At("/home"), At("/home/ann/build/out"), At("/media/usb"),
                                      At("/home"), At("/home/ann/build")};
    const Exclusions run = Exclusions({At("/home/ann/build")}, {"*.o"}).ForRoots(roots);
    // Six roots become three: the second /home is a duplicate, and the two at or below
    // /home/ann/build lie in an excluded folder.
    EXPECT_EQ(roots, (std::vector<std::string>{At(""), At("/home"), At("/media/usb")}));
    // The remaining roots count as skipped folders, so a walk from the outer root does not list
    // /home a second time. /media merely contains a root and is still walked.
    EXPECT_TRUE(run.SkipsFolder(At("/media/usb")));
    EXPECT_TRUE(run.SkipsFolder(At("/home")));
    EXPECT_TRUE(run.SkipsFolder(At("/home/ann/build")));
    EXPECT_FALSE(run.SkipsFolder(At("/media")));
}

TEST_F(ExclusionsTest, RowsOfAnOlderIndexAreFoundLeftOutBelowTheirRoot)
{
    std::vector<std::string> roots = {At(""), At("/data/.cache")};
    const Exclusions run = Exclusions({At("/home/ann/build")}, {".cache", "*.o"}).ForRoots(roots);
    const struct {
        const char* path;
        bool leftOut;
    } rows[] = {
        {"/home/ann/build", true},
        {"/home/ann/build/sub/deeper", true},
        {"/home/ann/builder", false},
        {"/home/ann/.cache/x", true},
        {"/home/ann/lib.o/x", true},
        {"/home/ann", false},
        {"", false},
        // Below a root, the root's own path is not judged: it was asked for.
        {"/data/.cache", false},
        {"/data/.cache/thumbnails", false},
        {"/data/.cache/old.o", true},
    };
    // Whole path parts are compared, so builder is not taken for build. The innermost root decides
    // where judging starts: /data/.cache/old.o is left out for *.o, not for the .cache above it.
    for (const auto& row : rows)
        EXPECT_EQ(run.LeavesOut(At(row.path)), row.leftOut) << row.path;
    // Without a root that holds it, every folder on the way counts.
    EXPECT_TRUE(Exclusions({}, {"tmp"}).LeavesOut("/tmp/x"));
    EXPECT_FALSE(Exclusions().LeavesOut(At("/home/ann/build")));
}

} // namespace
