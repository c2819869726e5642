#include "index/ScratchFile.h"
#include "platform/Paths.h"
#include "run/CIndexingThread.h"
#include "support/ChildProcess.h"
#include "support/IndexingTestSupport.h"
#include "support/TempFolder.h"
#include "support/ThreadLimit.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <set>
#include <csignal>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::int64_t FileTimeOf(std::int64_t seconds, long nanoseconds)
{
    return (seconds + 11644473600LL) * 10'000'000 + nanoseconds / 100;
}

void SetModified(const std::string& path, std::int64_t seconds, long nanoseconds)
{
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void MakeFolder(const std::string& path) { std::filesystem::create_directories(path); }

// Depth first, each folder before its contents: ids run 1, 2, 3… and every
// row between a folder's and one of its rows lies inside that folder.
void ExpectDepthFirst(const std::vector<TableRow>& rows)
{
    std::map<std::int64_t, std::int64_t> parentOf;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].id, static_cast<std::int64_t>(i + 1));
        parentOf[rows[i].id] = rows[i].parent;
    }
    const auto inside = [&](std::int64_t id, std::int64_t folder) {
        for (std::int64_t up = parentOf[id]; up != 0; up = parentOf[up])
            if (up == folder)
                return true;
        return false;
    };
    for (const TableRow& row : rows) {
        if (row.parent == 0)
            continue;
        ASSERT_LT(row.parent, row.id) << row.filename;
        for (std::int64_t between = row.parent + 1; between < row.id; ++between)
            EXPECT_TRUE(inside(between, row.parent)) << "row " << between << " splits folder " << row.parent;
    }
}

// The progress text of each folder, as the rows say it should have been.
std::vector<std::string> ExpectedProgress(const std::vector<TableRow>& rows)
{
    std::vector<std::string> texts;
    int count = 0;
    for (const TableRow& row : rows) {
        if (row.parent == 0)
            continue; // roots are neither counted nor reported
        ++count;
        if (row.type == FILETYPE_FOLDER)
            texts.push_back("(" + std::to_string(count) + " files) " + std::string(BaseName(row.filename)));
    }
    return texts;
}

class IndexingTest : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(scratch.Files().empty()) << "a scratch file was left behind"; }

    TempFolder tree;
    ScratchFolder scratch;
};

TEST_F(IndexingTest, RowsOfATree)
{
    const std::string root = tree / "root";
    const std::string notes = tree.WriteFile("root/notes.txt", "hello");
    SetModified(notes, 1700000000, 123456789);
    tree.WriteFile("root/.hidden", "12");
    tree.WriteFile("root/PHOTO.JPG");
    tree.WriteFile("root/Sub/photo.jpeg", "abc");
    tree.WriteFile("root/Sub/.config/song.ogg");
    MakeFolder(root + "/empty");
    SetModified(root + "/Sub", 1600000000, 5);
    SetModified(root, 1500000000, 7);

    const IndexResult result = IndexRoots({root});
    ASSERT_TRUE(result.listener.failures.empty());
    ASSERT_EQ(result.listener.doneCalls, 1);
    const auto rows = result.ByName();

    const TableRow& top = rows.at(root);
    EXPECT_EQ(top.id, 1);
    EXPECT_EQ(top.parent, 0);
    EXPECT_EQ(top.type, FILETYPE_FOLDER);
    EXPECT_EQ(top.size, 0);
    EXPECT_EQ(top.mdate, FileTimeOf(1500000000, 7)) << "a folder's own time";

    const TableRow& sub = rows.at(root + "/Sub");
    EXPECT_EQ(sub.parent, top.id);
    EXPECT_EQ(sub.type, FILETYPE_FOLDER);
    EXPECT_EQ(sub.mdate, FileTimeOf(1600000000, 5));
    EXPECT_EQ(rows.at(root + "/Sub/.config").parent, sub.id) << "hidden folders are walked too";
    EXPECT_EQ(rows.at(root + "/empty").parent, top.id);

    const TableRow& file = rows.at("notes.txt");
    EXPECT_EQ(file.parent, top.id);
    EXPECT_EQ(file.type, FILETYPE_DOCUMENT);
    EXPECT_EQ(file.size, 5);
    EXPECT_EQ(file.mdate, FileTimeOf(1700000000, 123456789));

    EXPECT_EQ(rows.at(".hidden").size, 2);
    EXPECT_EQ(rows.at("PHOTO.JPG").type, FILETYPE_IMAGE);
    EXPECT_EQ(rows.at("photo.jpeg").parent, sub.id);
    EXPECT_EQ(rows.at("photo.jpeg").type, FILETYPE_IMAGE);
    EXPECT_EQ(rows.at("song.ogg").parent, rows.at(root + "/Sub/.config").id);
    EXPECT_EQ(rows.at("song.ogg").type, FILETYPE_MUSIC);

    // Eight entries below the root; "." and ".." nowhere.
    EXPECT_EQ(result.rows.size(), 9u);
    EXPECT_EQ(result.listener.doneCount, 8);
    for (const TableRow& row : result.rows)
        EXPECT_TRUE(BaseName(row.filename) != "." && BaseName(row.filename) != "..") << row.filename;

    ExpectDepthFirst(result.rows);
    EXPECT_EQ(result.listener.progress, ExpectedProgress(result.rows)) << "one text per folder, empty ones too";
}

// What is excluded is neither entered nor recorded nor counted: a folder by
// its path (as given, however written), a name by its pattern, whether it
// names a file or a folder.
TEST_F(IndexingTest, ExcludedFoldersAndNamesLeaveNoRow)
{
    const std::string root = tree / "root";
    for (const char* file : {"src/main.c", "src/main.o", "src/node_modules/pkg/index.js", "build/out/app",
                             "build/log.txt", "lib/gen/table.c", "lib/keep.c", ".git/HEAD", "docs/.gitignore",
                             "docs/build/page.html"})
        tree.WriteFile("root/" + std::string(file));

    const Exclusions excluded({root + "/build/", root + "/src/../lib//gen"}, {"node_modules", ".git", "*.o"});
    const IndexResult result = IndexRoots({root}, excluded);
    ASSERT_EQ(result.listener.doneCalls, 1);
    std::set<std::string> names;
    for (const TableRow& row : result.rows)
        names.insert(row.filename);
    const std::set<std::string> expected = {root, root + "/src", "main.c", root + "/lib", "keep.c", root + "/docs",
                                            ".gitignore", root + "/docs/build", "page.html"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(result.listener.doneCount, 8);
    // Progress is told of every folder entered: none of the excluded ones.
    EXPECT_EQ(result.listener.progress, ExpectedProgress(result.rows));
    ExpectDepthFirst(result.rows);
}

// Folders are read ahead of the walk on threads of their own, as many as
// the cores allow; the rows are the same, in the same order, however many
// there are. The tree holds more folders than are read ahead at once.
TEST_F(IndexingTest, SameRowsWhateverTheNumberOfReaders)
{
    const std::string root = tree / "root";
    for (int top = 0; top < 30; ++top)
        for (int middle = 0; middle < 45; ++middle) {
            const std::string folder = "root/t" + std::to_string(top) + "/m" + std::to_string(middle);
            tree.WriteFile(folder + "/file" + std::to_string(middle % 3) + ".txt", "x");
            if (middle % 9 == 0)
                tree.WriteFile(folder + "/skip.o");
        }
    std::string deep = "root/t3";
    for (int level = 0; level < 40; ++level)
        deep += "/d" + std::to_string(level);
    tree.WriteFile(deep + "/bottom.txt");
    std::filesystem::create_directory_symlink(root + "/t1", root + "/t2/link");
    const Exclusions excluded({root + "/t5"}, {"*.o"});

    std::vector<IndexResult> results;
    for (const char* readers : {"0", "1", "2", "6"}) {
        const ScopedEnv held("LUMIDEX_READERS", readers);
        results.push_back(IndexRoots({root}, excluded));
        ASSERT_EQ(results.back().listener.doneCalls, 1) << readers << " readers";
    }
    ASSERT_GT(std::count_if(results[0].rows.begin(), results[0].rows.end(),
                            [](const TableRow& row) { return row.type == FILETYPE_FOLDER; }),
              1300);
    ExpectDepthFirst(results[0].rows);
    for (std::size_t i = 1; i < results.size(); ++i) {
        ASSERT_EQ(results[i].rows.size(), results[0].rows.size());
        for (std::size_t row = 0; row < results[0].rows.size(); ++row) {
            const TableRow& a = results[0].rows[row];
            const TableRow& b = results[i].rows[row];
            ASSERT_TRUE(a.filename == b.filename && a.parent == b.parent && a.type == b.type && a.size == b.size &&
                        a.mdate == b.mdate)
                << "row " << a.id << ": " << a.filename << " against " << b.filename;
        }
        EXPECT_EQ(results[i].listener.progress, results[0].listener.progress);
        EXPECT_EQ(results[i].listener.doneCount, results[0].listener.doneCount);
    }
}

// Each root is walked as its own: one inside another is not entered from it
// (its rows would be there twice), and one inside an excluded folder is not
// walked at all.
TEST_F(IndexingTest, RootsInsideOtherRootsAreWalkedOnceAsTheirOwn)
{
    const std::string root = tree / "root";
    tree.WriteFile("root/top.txt");
    tree.WriteFile("root/mnt/usb/photo.jpg");
    tree.WriteFile("root/skip/inner/lost.txt");
    const IndexResult result =
        IndexRoots({root, root + "/mnt/usb", root + "/skip/inner", root}, Exclusions({root + "/skip"}, {}));
    ASSERT_EQ(result.listener.doneCalls, 1);
    const auto rows = result.ByName();
    EXPECT_EQ(result.rows.size(), 5u);
    EXPECT_EQ(rows.at(root).parent, 0);
    EXPECT_EQ(rows.at(root + "/mnt").parent, rows.at(root).id);
    EXPECT_EQ(rows.at(root + "/mnt/usb").parent, 0) << "a root of its own";
    EXPECT_EQ(rows.at("photo.jpg").parent, rows.at(root + "/mnt/usb").id);
    EXPECT_TRUE(rows.contains("top.txt"));
    EXPECT_EQ(result.listener.doneCount, 3);
}

// A file's category comes from its extension in any case, and an execute bit
// makes a program of a file that no extension places elsewhere.
TEST_F(IndexingTest, CategoriesFromExtensionsInAnyCaseAndTheExecuteBit)
{
    const struct {
        const char* name;
        mode_t mode;
        int type;
    } cases[] = {
        {"IMG_0001.JPG", 0644, FILETYPE_IMAGE},     {"Thesis.DocX", 0644, FILETYPE_DOCUMENT},
        {"track.flac", 0644, FILETYPE_MUSIC},       {"backup.tar.zst", 0644, FILETYPE_ARCHIVE},
        {"Tool.AppImage", 0644, FILETYPE_PROGRAM},  {"build", 0755, FILETYPE_PROGRAM},
        {"helper.py", 0700, FILETYPE_PROGRAM},      {"only-others-run", 0641, FILETYPE_PROGRAM},
        {"notes.txt", 0755, FILETYPE_DOCUMENT},     {"cover.png", 0775, FILETYPE_IMAGE},
        {"data", 0644, FILETYPE_OTHER},             {"setup.exe", 0644, FILETYPE_PROGRAM},
    };
    const std::string root = tree / "root";
    for (const auto& c : cases) {
        const std::string path = tree.WriteFile(std::string("root/") + c.name, "x");
        ASSERT_EQ(chmod(path.c_str(), c.mode), 0) << c.name;
    }
    MakeFolder(root + "/bin.d"); // folders are searchable (x) and stay folders
    ASSERT_EQ(symlink("build", (root + "/link-to-build").c_str()), 0);

    const IndexResult result = IndexRoots({root});
    ASSERT_EQ(result.listener.doneCalls, 1);
    const auto rows = result.ByName();
    for (const auto& c : cases)
        EXPECT_EQ(rows.at(c.name).type, c.type) << c.name;
    EXPECT_EQ(rows.at(root + "/bin.d").type, FILETYPE_FOLDER);
    EXPECT_EQ(rows.at("link-to-build").type, FILETYPE_OTHER) << "a link's mode tells nothing of its target";
}

TEST_F(IndexingTest, RootsInTheirOrderAndJoinedWithoutDoubledSlashes)
{
    tree.WriteFile("b/inner/file");
    tree.WriteFile("a/other");

    // A root given with its slash, as "/" always is, gets no second one.
    const IndexResult result = IndexRoots({tree / "b/", tree / "a"});
    ASSERT_EQ(result.listener.doneCalls, 1);
    ASSERT_EQ(result.rows.size(), 5u);
    EXPECT_EQ(result.rows[0].filename, tree / "b/");
    EXPECT_EQ(result.rows[0].parent, 0);
    EXPECT_EQ(result.rows[1].filename, tree / "b/inner");
    EXPECT_EQ(result.rows[3].filename, tree / "a");
    EXPECT_EQ(result.rows[3].parent, 0);
    EXPECT_EQ(result.listener.doneCount, 3) << "roots are not counted";
    ExpectDepthFirst(result.rows);
}

TEST_F(IndexingTest, FolderLargerThanOneListingReadIsListedWhole)
{
    constexpr int kFiles = 3000; // about 200 KB of listing
    for (int i = 0; i < kFiles; ++i)
        tree.WriteFile("root/" + std::string(40, 'n') + std::to_string(i));

    const IndexResult result = IndexRoots({tree / "root"});
    ASSERT_EQ(result.listener.doneCalls, 1);
    EXPECT_EQ(result.listener.doneCount, kFiles);
    EXPECT_EQ(result.ByName().size(), kFiles + 1u) << "every name once";
}

TEST_F(IndexingTest, LinksAndSpecialFilesAreRecordedNeverFollowedNorOpened)
{
    const std::string root = tree / "root";
    tree.WriteFile("root/folder/inside.txt");
    const struct {
        const char* link;
        const char* target;
    } links[] = {{"to-folder", "folder"}, {"to-itself", "."}, {"loop-a", "loop-b"}, {"loop-b", "loop-a"}};
    for (const auto& [link, target] : links)
        ASSERT_EQ(symlink(target, (root + "/" + link).c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0); // opening it would wait for a writer

    const IndexResult result = IndexRoots({root});
    ASSERT_EQ(result.listener.doneCalls, 1);
    const auto rows = result.ByName();
    for (const auto& [link, target] : links) {
        ASSERT_TRUE(rows.contains(link)) << link;
        EXPECT_EQ(rows.at(link).type, FILETYPE_OTHER) << link;
        EXPECT_EQ(rows.at(link).size, static_cast<std::int64_t>(std::strlen(target))) << "the link's own size";
    }
    EXPECT_EQ(rows.at("pipe").size, 0);
    EXPECT_EQ(result.rows.size(), 8u) << "inside.txt once, through the folder only";
}

TEST_F(IndexingTest, NamesAreStoredByteForByte)
{
    const std::string root = tree / "root";
    const std::vector<std::string> names = {
        "new\nline", "it's \"quoted\"", "-rf", "--help", "bad \xff\xfe utf8", "caf\xc3\xa9", "back\\slash", " spaced ",
    };
    for (const std::string& name : names)
        tree.WriteFile("root/" + name);
    MakeFolder(root + "/folder\nwith 'odd' \xff name");
    tree.WriteFile("root/folder\nwith 'odd' \xff name/-x");

    const IndexResult result = IndexRoots({root});
    ASSERT_EQ(result.listener.doneCalls, 1);
    const auto rows = result.ByName();
    for (const std::string& name : names)
        EXPECT_TRUE(rows.contains(name)) << name;
    ASSERT_TRUE(rows.contains(root + "/folder\nwith 'odd' \xff name"));
    EXPECT_EQ(rows.at("-x").parent, rows.at(root + "/folder\nwith 'odd' \xff name").id);
    EXPECT_EQ(result.listener.progress, ExpectedProgress(result.rows));
}

// Builds a chain of `depth` folders named `name`+level below `root` with a
// file at the bottom, by descriptors, since the whole path is too long for
// any call that takes one.
void MakeChain(const std::string& root, const std::string& name, int depth)
{
    int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < depth; ++level) {
        const std::string folder = name + std::to_string(level);
        ASSERT_EQ(mkdirat(fd, folder.c_str(), 0755), 0);
        const int next = openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    close(openat(fd, "bottom.txt", O_WRONLY | O_CREAT, 0644));
    close(fd);
}

// Removes what MakeChain made, the same way.
void RemoveChain(int parentFd, const std::string& name, int level, int depth)
{
    if (level == depth)
        return;
    const std::string folder = name + std::to_string(level);
    const int fd = openat(parentFd, folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    RemoveChain(fd, name, level + 1, depth);
    unlinkat(fd, "bottom.txt", 0);
    close(fd);
    unlinkat(parentFd, folder.c_str(), AT_REMOVEDIR);
}

TEST_F(IndexingTest, TreeDeeperThanPathMax)
{
    const std::string root = tree / "root";
    MakeFolder(root);
    const std::string name(200, 'd');
    constexpr int kDepth = 30;
    MakeChain(root, name, kDepth);

    const IndexResult result = IndexRoots({root});

    const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    RemoveChain(rootFd, name, 0, kDepth);
    close(rootFd);

    ASSERT_EQ(result.listener.doneCalls, 1);
    ASSERT_EQ(result.rows.size(), static_cast<std::size_t>(kDepth + 2));
    std::string deepest = root;
    for (int level = 0; level < kDepth; ++level)
        deepest += "/" + name + std::to_string(level);
    ASSERT_GT(deepest.size(), static_cast<std::size_t>(PATH_MAX));
    EXPECT_EQ(result.rows[kDepth].filename, deepest);
    EXPECT_EQ(result.rows[kDepth + 1].filename, "bottom.txt");
    EXPECT_EQ(result.rows[kDepth + 1].parent, result.rows[kDepth].id);
}

TEST_F(IndexingTest, TreeDeeperThanTheDescriptorLimit)
{
    // Every level holds the next one, a side folder and a file, so the walk
    // comes back to folders whose descriptors it had to let go.
    const std::string root = tree / "root";
    std::string level = root;
    constexpr int kDepth = 120;
    for (int i = 0; i < kDepth; ++i) {
        tree.WriteFile(level.substr(tree.Path().string().size() + 1) + "/side/file");
        tree.WriteFile(level.substr(tree.Path().string().size() + 1) + "/file");
        level += "/next";
    }
    MakeFolder(level);
    const std::string copy = scratch.Folder() / "kept.db";

    const int status = RunInChild([&] {
        const rlimit limit{32, 32};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 2;
        RecordingListener listener;
        listener.keepAt = copy;
        CIndexingThread run(listener, FixedRootList({root}));
        run.IndexAllDrives();
        return listener.doneCalls == 1 && listener.kept ? 0 : 1;
    });
    ASSERT_EQ(status, 0);
    const auto rows = ReadRows(copy);
    std::filesystem::remove(copy);

    EXPECT_EQ(rows.size(), 1u + 4u * kDepth);
    ExpectDepthFirst(rows);
    std::set<std::int64_t> folders;
    for (const TableRow& row : rows)
        if (row.type == FILETYPE_FOLDER)
            folders.insert(row.id);
    for (const TableRow& row : rows)
        EXPECT_TRUE(row.parent == 0 || folders.contains(row.parent)) << row.filename;
}

TEST_F(IndexingTest, NestingBeyondThePathCapIsRecordedNotEntered)
{
    // Every folder row holds its full path, so a chain of folders costs the
    // index the square of its depth: 600 levels of 200-byte names would make
    // rows of 36 MB. A folder whose path would pass 32 KiB is not entered.
    const std::string root = tree / "root";
    MakeFolder(root);
    const std::string name(197, 'n');
    constexpr int kDepth = 600;
    MakeChain(root, name, kDepth);
    const std::string copy = scratch.Folder() / "kept.db";

    RecordingListener listener;
    listener.keepAt = copy;
    {
        CIndexingThread run(listener, FixedRootList({root}));
        run.IndexAllDrives();
    }
    const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
    RemoveChain(rootFd, name, 0, kDepth);
    close(rootFd);
    ASSERT_TRUE(listener.kept);

    const auto rows = ReadRows(copy);
    const auto size = std::filesystem::file_size(copy);
    std::filesystem::remove(copy);
    EXPECT_LT(size, 20u << 20);
    ASSERT_GT(rows.size(), 100u);
    const TableRow& deepest = rows.back();
    EXPECT_GT(deepest.filename.size(), 32u * 1024) << "recorded whole";
    EXPECT_LE(rows[rows.size() - 2].filename.size(), 32u * 1024) << "its folder, the deepest one entered";
    EXPECT_EQ(deepest.parent, rows[rows.size() - 2].id);
}

TEST_F(IndexingTest, UnreadableRootFailsTheRun)
{
    chmod(tree.Path().c_str(), 0755);
    chmod(scratch.Folder().Path().c_str(), 0777);
    tree.WriteFile("root/file");
    const std::string root = tree / "root";
    chmod(root.c_str(), 0700);

    const int status = RunInChild([&] {
        if (!DropToNobody())
            return 2;
        RecordingListener listener;
        CIndexingThread run(listener, FixedRootList({root}));
        run.IndexAllDrives();
        const bool failedClearly = listener.failures.size() == 1 &&
                                   listener.failures[0] == "Cannot read the folder " + root + ": Permission denied";
        return listener.doneCalls == 0 && failedClearly ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

// Takes every descriptor left once the walk is under way, as another part of
// the process might.
class DescriptorTakingListener : public RecordingListener {
public:
    void OnIndexProgress(const std::string& text, int fileCount) override
    {
        RecordingListener::OnIndexProgress(text, fileCount);
        while (progress.size() == 1 && dup(STDERR_FILENO) >= 0) {
        }
    }
};

TEST_F(IndexingTest, RunOutOfDescriptorsFailsInsteadOfLosingRows)
{
    for (const char* file : {"root/a/b/c/1", "root/d/e/f/2", "root/g/h/i/3"})
        tree.WriteFile(file);
    const std::string root = tree / "root";
    // Readers could read so small a tree whole before the descriptors are
    // gone; the walk reading each folder as it comes to it meets the limit
    // for sure. A reader's failure to open reaches the walk the same way.
    const ScopedEnv walkAlone("LUMIDEX_READERS", "0");

    const int status = RunInChild([&] {
        const rlimit limit{64, 64};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 2;
        DescriptorTakingListener listener;
        {
            CIndexingThread run(listener, FixedRootList({root}));
            run.IndexAllDrives();
        }
        const bool failedClearly = listener.failures.size() == 1 &&
                                   listener.failures[0].find("Too many open files") != std::string::npos;
        return listener.doneCalls == 0 && failedClearly ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(IndexingTest, UnreadableFolderKeepsItsRowWithoutChildren)
{
    // Root reads everything, so the walk runs as nobody in a child; the
    // folders it walks and writes to must be open to nobody.
    chmod(tree.Path().c_str(), 0755);
    chmod(scratch.Folder().Path().c_str(), 0777);
    const std::string root = tree / "root";
    tree.WriteFile("root/open/visible.txt");
    tree.WriteFile("root/locked/secret.txt");
    tree.WriteFile("root/after.txt");
    for (const char* folder : {"", "/open"})
        chmod((root + folder).c_str(), 0755);
    chmod((root + "/locked").c_str(), 0700);
    const std::string copy = scratch.Folder() / "kept.db";

    const int status = RunInChild([&] {
        if (!DropToNobody())
            return 2;
        RecordingListener listener;
        listener.keepAt = copy;
        CIndexingThread run(listener, FixedRootList({root}));
        run.IndexAllDrives();
        return listener.doneCalls == 1 && listener.kept ? 0 : 1;
    });
    ASSERT_EQ(status, 0);
    const auto rows = ReadRows(copy);
    std::filesystem::remove(copy);

    std::map<std::string, TableRow> named;
    for (const TableRow& row : rows)
        named[row.filename] = row;
    ASSERT_TRUE(named.contains(root + "/locked"));
    EXPECT_FALSE(named.contains("secret.txt"));
    EXPECT_TRUE(named.contains("visible.txt"));
    EXPECT_TRUE(named.contains("after.txt"));
    for (const TableRow& row : rows)
        EXPECT_NE(row.parent, named.at(root + "/locked").id) << row.filename;
}

TEST_F(IndexingTest, ScratchDatabaseThatCannotBeMadeFailsTheRun)
{
    tree.WriteFile("root/file");
    chmod(tree.Path().c_str(), 0755);
    chmod(scratch.Folder().Path().c_str(), 0755); // nobody may not write here
    const std::string root = tree / "root";

    const int status = RunInChild([&] {
        if (!DropToNobody())
            return 2;
        RecordingListener listener;
        CIndexingThread run(listener, FixedRootList({root}));
        run.IndexAllDrives();
        const bool failedClearly = listener.failures.size() == 1 &&
                                   listener.failures[0].find("Permission denied") != std::string::npos;
        return listener.doneCalls == 0 && failedClearly ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(IndexingTest, MountedFolderKeepsItsRowWithoutTheOtherMountsContents)
{
    // The root mounted again inside itself: entering it would walk the tree
    // once more, and again below that.
    const std::string root = tree / "root";
    tree.WriteFile("root/sub/file");
    MakeFolder(root + "/sub/again");
    const std::string copy = scratch.Folder() / "kept.db";
    constexpr int kNoMountNamespace = 3;

    const int status = RunInChild([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(root.c_str(), (root + "/sub/again").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return kNoMountNamespace;
        RecordingListener listener;
        listener.keepAt = copy;
        CIndexingThread run(listener, FixedRootList({root}));
        run.IndexAllDrives();
        return listener.doneCalls == 1 && listener.kept ? 0 : 1;
    });
    if (status == kNoMountNamespace)
        GTEST_SKIP() << "this process may not make a mount namespace of its own to mount in";
    ASSERT_EQ(status, 0);
    const auto rows = ReadRows(copy);
    std::filesystem::remove(copy);

    std::multiset<std::string> names;
    for (const TableRow& row : rows)
        names.insert(row.filename);
    EXPECT_EQ(names, (std::multiset<std::string>{root, root + "/sub", root + "/sub/again", "file"}));
}

// Tells the test through `pipeFd` that its run has begun walking, then dies
// there (a crash, SIGKILL) or waits to be killed (a run still under way).
class HaltingListener : public RecordingListener {
public:
    HaltingListener(int pipeFd, bool die) : m_pipeFd(pipeFd), m_die(die) {}
    void OnIndexProgress(const std::string&, int) override
    {
        const char ready = 'r';
        if (write(m_pipeFd, &ready, 1) != 1)
            _exit(3);
        if (m_die)
            raise(SIGKILL);
        for (;;)
            pause();
    }

private:
    int m_pipeFd;
    bool m_die;
};

pid_t StartHaltingRun(const std::string& root, bool die)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        HaltingListener listener(fds[1], die);
        CIndexingThread run(listener, FixedRootList({root}));
        run.IndexAllDrives();
        _exit(0);
    }
    close(fds[1]);
    char ready = 0;
    const bool walking = child > 0 && read(fds[0], &ready, 1) == 1;
    close(fds[0]);
    return walking ? child : -1;
}

// The folder of the index inside a root: the walk records none of the files
// the program keeps there (the old index and what goes with it, its own
// scratch file, the window's search timings), and every file of the user's,
// even one whose name begins as theirs do.
TEST_F(IndexingTest, PassesOverTheProgramsOwnFiles)
{
    const std::string root = tree / "root";
    const std::vector<std::string> own = {"Lumidex.db",         "Lumidex.db-journal",      "Lumidex.db-wal",
                                          "Lumidex.db-shm",     "Lumidex.db.image",        "Lumidex.db.overlay",
                                          "Lumidex.db.image.Ab12Cd", "Lumidex.db.overlay.x1Y2z3"};
    const std::vector<std::string> users = {"notes.txt", "Lumidex.db.txt", "Lumidex.dbx", "Lumidex.db.image.toolong7",
                                            "Lum0123abcd.tmp.txt"};
    const auto rowsIn = [](const std::vector<TableRow>& rows, const std::string& folder) {
        std::int64_t id = -1;
        std::set<std::string> names;
        for (const TableRow& row : rows) {
            if (row.filename == folder)
                id = row.id;
            else if (row.parent == id)
                names.insert(row.filename);
        }
        return names;
    };
    const auto indexInto = [&](const std::string& indexPath) {
        RecordingListener listener;
        {
            CIndexingThread run(listener, FixedRootList({root}), indexPath);
            run.IndexAllDrives();
        }
        EXPECT_EQ(listener.doneCalls, 1);
        return listener.rows;
    };

    // Another index (lumidex-cli index --db): a file named as the window's
    // timings beside it is the user's.
    for (const std::string& name : own)
        tree.WriteFile("root/other/" + name, "own");
    for (const std::string& name : users)
        tree.WriteFile("root/other/" + name, "the user's");
    tree.WriteFile("root/other/timings.txt");
    std::set<std::string> expected(users.begin(), users.end());
    expected.insert("timings.txt");
    EXPECT_EQ(rowsIn(indexInto(root + "/other/Lumidex.db"), root + "/other"), expected);

    // The window's own, in the data folder.
    const ScopedEnv dataHome("XDG_DATA_HOME", root.c_str());
    for (const std::string& name : own)
        tree.WriteFile("root/Lumidex/" + name, "own");
    tree.WriteFile("root/Lumidex/timings.txt");
    tree.WriteFile("root/Lumidex/notes.txt");
    EXPECT_EQ(rowsIn(indexInto({}), root + "/Lumidex"), std::set<std::string>{"notes.txt"});
}

TEST_F(IndexingTest, ScratchFileOfAKilledRunIsSweptAndALiveRunsIsNot)
{
    tree.WriteFile("root/folder/file");
    const pid_t live = StartHaltingRun(tree / "root", false);
    ASSERT_GT(live, 0);
    const std::unique_ptr<const pid_t, void (*)(const pid_t*)> ender(&live, [](const pid_t* pid) {
        kill(*pid, SIGKILL);
        waitpid(*pid, nullptr, 0);
    });
    const pid_t killed = StartHaltingRun(tree / "root", true);
    ASSERT_GT(killed, 0);
    waitpid(killed, nullptr, 0);
    ASSERT_EQ(scratch.Files().size(), 2u);

    // Whose is whose: the live run still holds its file.
    std::string liveFile;
    for (const std::string& name : scratch.Files()) {
        const UniqueFd fd(open((scratch.DataFolder() + "/" + name).c_str(), O_RDONLY | O_CLOEXEC));
        if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
            liveFile = name;
    }
    ASSERT_FALSE(liveFile.empty());

    const IndexResult result = IndexRoots({tree / "root"});
    EXPECT_EQ(result.listener.doneCalls, 1);
    EXPECT_EQ(scratch.Files(), std::vector<std::string>{liveFile});

    kill(live, SIGKILL);
    waitpid(live, nullptr, 0);
    EXPECT_EQ(SweepScratchFiles(scratch.DataFolder()), 1u) << "once its run is gone, its file is a leftover";
}

TEST_F(IndexingTest, FullDiskIsReportedAsSuch)
{
    // The index's folder on a file system of 256 KiB, mounted in a mount
    // namespace of the child's own; the tree's rows need several times that.
    for (int i = 0; i < 2000; ++i)
        tree.WriteFile("root/" + std::string(150, 'f') + std::to_string(i));
    const std::string small = tree / "small";
    MakeFolder(small);
    constexpr int kNoMount = 3;

    const int status = RunInChild([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k") != 0)
            return kNoMount;
        RecordingListener listener;
        {
            CIndexingThread run(listener, FixedRootList({tree / "root"}), small + "/Lumidex.db");
            run.IndexAllDrives();
        }
        const bool told = listener.failures.size() == 1 &&
                          listener.failures[0] == "Cannot write the new index: No space left on device";
        if (!told && !listener.failures.empty())
            std::fprintf(stderr, "%s\n", listener.failures[0].c_str());
        return listener.doneCalls == 0 && told && std::filesystem::is_empty(small) ? 0 : 1;
    });
    if (status == kNoMount)
        GTEST_SKIP() << "this process may not mount a small file system of its own";
    EXPECT_EQ(status, 0);
}

class FailingDrives : public DriveList {
public:
    Result<std::vector<std::string>> FixedDrives() override
    {
        return Error("Cannot read the mount table: No such file or directory");
    }
};

TEST_F(IndexingTest, DriveListThatFailsFailsTheRunCleanly)
{
    RecordingListener listener;
    {
        CIndexingThread run(listener, std::make_unique<FailingDrives>());
        run.IndexAllDrives();
    }
    EXPECT_EQ(listener.doneCalls, 0);
    EXPECT_EQ(listener.failures, std::vector<std::string>{"Cannot read the mount table: No such file or directory"});
    EXPECT_TRUE(listener.progress.empty());
}

// Stops its run from inside the first progress call, as a window's Stop
// arriving mid-walk would.
class StoppingListener : public RecordingListener {
public:
    void OnIndexProgress(const std::string& text, int fileCount) override
    {
        RecordingListener::OnIndexProgress(text, fileCount);
        run->RequestStop();
    }
    CIndexingThread* run = nullptr;
};

TEST_F(IndexingTest, StoppedRunCallsNothingMoreAndLeavesNoScratchFile)
{
    for (const char* file : {"root/a/1", "root/b/2", "root/c/3", "root/d/4"})
        tree.WriteFile(file);

    StoppingListener listener;
    {
        CIndexingThread run(listener, FixedRootList({tree / "root"}));
        listener.run = &run;
        run.IndexAllDrives();
    }
    EXPECT_EQ(listener.progress.size(), 1u);
    EXPECT_EQ(listener.doneCalls, 0);
    EXPECT_TRUE(listener.failures.empty());
}

TEST_F(IndexingTest, StartedRunEndsOnItsThread)
{
    tree.WriteFile("root/folder/file");
    RecordingListener listener;
    CIndexingThread run(listener, FixedRootList({tree / "root"}));
    EXPECT_TRUE(run.IsFinished()) << "nothing started yet";
    ASSERT_TRUE(run.Start(std::chrono::milliseconds(0)));
    EXPECT_FALSE(run.Start(std::chrono::milliseconds(0))) << "one run per object";
    run.Join();
    EXPECT_TRUE(run.IsFinished());
    ASSERT_EQ(listener.doneCalls, 1);
    EXPECT_EQ(listener.doneCount, 2);
    EXPECT_EQ(listener.progress, std::vector<std::string>{"(1 files) folder"});
}

// The window's run cannot be made on the window's thread: without a thread
// of its own it says so at once, and leaves nothing to wait for.
TEST_F(IndexingTest, RunWithNoThreadToBeHadIsRefusedAtOnce)
{
    tree.WriteFile("root/file");
    const int status = RunWithoutThreads([&] {
        RecordingListener listener;
        {
            CIndexingThread run(listener, FixedRootList({tree / "root"}));
            if (run.Start(std::chrono::milliseconds(0)))
                return 1;
            if (!run.IsFinished())
                return 2;
            run.Join();
        }
        return listener.doneCalls == 0 && listener.failures.empty() ? 0 : 3;
    });
    if (status == kCannotForbidThreads)
        GTEST_SKIP() << "this process cannot be held to no new thread (no privileges to drop)";
    EXPECT_EQ(status, 0) << "1: started, 2: not finished, 3: the listener was called, 76: an exception thrown";
}

TEST_F(IndexingTest, RunStoppedDuringItsPauseNeverStarts)
{
    tree.WriteFile("root/file");
    RecordingListener listener;
    {
        CIndexingThread run(listener, FixedRootList({tree / "root"}));
        ASSERT_TRUE(run.Start(std::chrono::hours(1)));
        // Leaving the scope stops the run and joins it: it must not wait out the hour.
    }
    EXPECT_EQ(listener.doneCalls, 0);
    EXPECT_TRUE(listener.failures.empty());
}

} // namespace
