#include "index/IndexTable.h"
#include "indexer/PathLimit.h"
#include "live/LiveUpdater.h"
#include "platform/FolderContents.h"
#include "platform/InotifyWatcher.h"
#include "platform/Paths.h"
#include "run/CIndexingThread.h"
#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/IndexingTestSupport.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The live index and a fresh indexing run make the same rows of the same
// folder, in each of the cases the entry rules tell apart. For each case, a
// folder below a root is filled after the live index started watching the
// root, and the live index lists the root again; a fresh run then indexes
// the root. Their rows (names, folders' paths, types, sizes, times) must be
// the same, and must show the case for what it is.
namespace {

namespace fs = std::filesystem;

// Each case runs in a child of its own, which may drop to an ordinary user
// or make a mount namespace; it tells how it went with its exit status.
constexpr int kCompared = 0;
constexpr int kSkipped = 3;

// A folder's or a file's time, set to a known value: a fresh run and the
// live index must then agree on it to the tick.
constexpr timespec kSetTime[2] = {{1600000000, 123456700}, {1600000000, 123456700}};

// What a case's child knows: where things are, and what the case asks for.
struct Fixture {
    std::string root;      // the root the index holds
    std::string folder;    // the case's folder, below the root
    std::string database;  // the live index's table
    std::string indexPath; // the index both sides take the program's own files from
    Exclusions excluded;
    std::string skip;      // why the case cannot be made here, when it cannot
};

// Rows by full path, each with what else it holds.
using Rows = std::map<std::string, std::string>;
// What a case's rows must show of it; empty when they do.
using Check = std::function<std::string(const Fixture&, const Rows&)>;

struct Case {
    const char* name = "";
    const char* folder = "case"; // below the root
    // Makes what the child needs around the case (a namespace, another
    // user) before anything is made; false when it cannot (the case is
    // skipped, saying why in `why`).
    std::function<bool(std::string& why)> prepare = [](std::string&) { return true; };
    std::function<void(Fixture&)> configure = [](Fixture&) {};
    // Fills the case's folder, which exists already.
    std::function<void(Fixture&)> make;
    // Between the live index's look and the run's: puts back what the
    // former changed of the fixture.
    std::function<void(const Fixture&)> restore = [](const Fixture&) {};
    // Both looks meet TakeAwayAfterListing between listing and status.
    bool takeAwayAfterListing = false;
    Check check;
    // A row whose time moves between the two looks for a reason of the
    // program's own (the folder of the index, where a run makes its scratch
    // file): its time is not compared.
    std::vector<std::string> timeless;
};

void Write(const std::string& path, std::string_view content = "content")
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void SetTime(const std::string& path) { utimensat(AT_FDCWD, path.c_str(), kSetTime, AT_SYMLINK_NOFOLLOW); }

// Every row as its full path, with what else it holds.
Rows RowsByPath(const std::vector<TableRow>& rows)
{
    std::map<std::int64_t, const TableRow*> byId;
    for (const TableRow& row : rows)
        byId[row.id] = &row;
    Rows described;
    for (const TableRow& row : rows) {
        const bool isFolder = row.type == FILETYPE_FOLDER;
        const auto parent = byId.find(row.parent);
        const std::string parentPath = parent == byId.end() ? "(no folder row)" : parent->second->filename;
        const std::string path = isFolder ? row.filename : JoinPath(parentPath, row.filename);
        described[path] = std::string(isFolder ? "folder" : "file") + " in " + parentPath + " type " +
                          std::to_string(row.type) + " size " + std::to_string(row.size) + " time " +
                          std::to_string(row.mdate);
    }
    return described;
}

// A long path cut for a report.
std::string Shown(const std::string& path)
{
    return path.size() <= 160 ? path : path.substr(0, 80) + "…(" + std::to_string(path.size()) + " bytes)";
}

// What the rows of a fresh run and the live index's differ in, and what
// either lacks of the case; empty when all is well.
std::string Compare(const Case& c, const Fixture& f, Rows fresh,
                    Rows live)
{
    std::string report;
    for (const std::string& timeless : c.timeless)
        for (auto* rows : {&live, &fresh})
            if (const auto found = rows->find(f.folder + timeless); found != rows->end())
                found->second.erase(found->second.rfind(" time "));
    for (const auto& [path, row] : fresh) {
        const auto found = live.find(path);
        if (found == live.end())
            report += "\n  only the run has " + Shown(path) + ": " + row;
        else if (found->second != row)
            report += "\n  " + Shown(path) + ": the run has " + row + ", the live index " + found->second;
    }
    for (const auto& [path, row] : live)
        if (!fresh.count(path))
            report += "\n  only the live index has " + Shown(path) + ": " + row;
    return report + c.check(f, fresh);
}

// The paths below the case's folder that must have rows, and those that
// must not; of those that must, the ones known only by name (not stated)
// must have no size or time.
Check Having(std::vector<std::string> rows, std::vector<std::string> noRows, std::vector<std::string> byNameOnly = {})
{
    return [=](const Fixture& f, const Rows& found) {
        std::string report;
        for (const std::string& path : rows)
            if (!found.count(f.folder + path))
                report += "\n  no row of " + Shown(f.folder + path);
        for (const std::string& path : noRows)
            if (found.count(f.folder + path))
                report += "\n  a row of " + Shown(f.folder + path);
        for (const std::string& path : byNameOnly)
            if (const auto row = found.find(f.folder + path);
                row != found.end() && row->second.find(" size 0 time 0") == std::string::npos)
                report += "\n  " + path + " was stated: " + row->second;
        return report;
    };
}

// What is taken away between a folder's listing and the status of its
// entries, by the seam FolderContents offers tests: on whichever thread
// reads the folder, in every folder read (where it is mostly not there).
// The folder's time is put back, as it was before.
void TakeAwayAfterListing(int fd)
{
    struct stat before;
    if (fstat(fd, &before) != 0)
        return;
    const bool file = unlinkat(fd, "gone.txt", 0) == 0;
    const bool folder = unlinkat(fd, "gone-folder", AT_REMOVEDIR) == 0;
    if (file || folder) {
        const timespec times[2] = {before.st_atim, before.st_mtim};
        futimens(fd, times);
    }
}

// Has this process its own mount namespace, with its mounts private, so
// that it may mount where it likes. An ordinary user gets one inside a user
// namespace of its own, as itself.
bool OwnMountNamespace(std::string& why)
{
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (uid != 0) {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            why = std::string("no user namespace: ") + std::strerror(errno);
            return false;
        }
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << uid << ' ' << uid << " 1";
        std::ofstream("/proc/self/gid_map") << gid << ' ' << gid << " 1";
    } else if (unshare(CLONE_NEWNS) != 0) {
        why = std::string("no mount namespace: ") + std::strerror(errno);
        return false;
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("the mounts cannot be made private: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Builds, by descriptors (no call takes the whole path), a chain of folders
// below `folder` whose deepest path passes the 32 KiB a folder may have to
// be entered, with a file at the bottom.
constexpr int kChainDepth = 170;
const std::string kChainName(200, 'd');

void MakeChain(const std::string& folder)
{
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < kChainDepth && fd >= 0; ++level) {
        mkdirat(fd, kChainName.c_str(), 0755);
        const int next = openat(fd, kChainName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
    }
    close(openat(fd, "bottom.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    close(fd);
}

void RemoveChain(int parentFd, int level)
{
    const int fd = openat(parentFd, kChainName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (level + 1 < kChainDepth)
        RemoveChain(fd, level + 1);
    unlinkat(fd, "bottom.txt", 0);
    close(fd);
    unlinkat(parentFd, kChainName.c_str(), AT_REMOVEDIR);
}

std::string ChainPath(int depth)
{
    std::string path;
    for (int level = 0; level < depth; ++level)
        path += "/" + kChainName;
    return path;
}

const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = [] {
        std::vector<Case> all;
        {
            // The folder of the index is the data folder, so that the search
            // timings are the program's too; it is reached through the root
            // as any other folder. Names like the program's elsewhere, and
            // near them here, are the user's.
            Case c;
            c.name = "OwnFiles";
            c.folder = "Lumidex";
            c.configure = [](Fixture& f) {
                setenv("XDG_DATA_HOME", f.root.c_str(), 1);
                f.indexPath = f.folder + "/Lumidex.db";
            };
            c.make = [](Fixture& f) {
                for (const char* name : {"Lumidex.db", "Lumidex.db-journal", "Lumidex.db-wal", "Lumidex.db.image",
                                         "Lumidex.db.overlay", "Lumidex.db.image.Ab12Cd", "Lum0123abcd.tmp",
                                         "Lum0123abcd.tmp-journal", "timings.txt", "Lumidex.db.bak", "Lumidex.dbx",
                                         "Lum.tmp", "notes.txt", "sub/Lumidex.db", "sub/timings.txt"})
                    Write(f.folder + "/" + name);
            };
            c.check = Having({"/Lumidex.db.bak", "/Lumidex.dbx", "/Lum.tmp", "/notes.txt", "/sub/Lumidex.db",
                              "/sub/timings.txt"},
                             {"/Lumidex.db", "/Lumidex.db-journal", "/Lumidex.db-wal", "/Lumidex.db.image",
                              "/Lumidex.db.overlay", "/Lumidex.db.image.Ab12Cd", "/Lum0123abcd.tmp",
                              "/Lum0123abcd.tmp-journal", "/timings.txt"});
            c.timeless = {""};
            all.push_back(std::move(c));
        }
        {
            Case c;
            c.name = "ExcludedNames";
            c.configure = [](Fixture& f) { f.excluded = Exclusions({}, {"*.bak", "cache"}); };
            c.make = [](Fixture& f) {
                for (const char* name : {"a.bak", "keep.txt", "cache/inside.txt", "sub/cache.txt", "sub/b.bak",
                                         "sub/cache/deeper.txt"})
                    Write(f.folder + "/" + name);
            };
            c.check = Having({"/keep.txt", "/sub/cache.txt"},
                             {"/a.bak", "/cache", "/cache/inside.txt", "/sub/b.bak", "/sub/cache"});
            all.push_back(std::move(c));
        }
        {
            Case c;
            c.name = "ExcludedFolder";
            c.configure = [](Fixture& f) { f.excluded = Exclusions({f.folder + "/private"}, {}); };
            c.make = [](Fixture& f) {
                for (const char* name : {"private/secret.txt", "private/deeper/more.txt", "public/x.txt",
                                         "privateer/y.txt"})
                    Write(f.folder + "/" + name);
            };
            c.check = Having({"/public/x.txt", "/privateer/y.txt"}, {"/private", "/private/secret.txt"});
            all.push_back(std::move(c));
        }
        {
            // Links of every kind are file rows with their own size and
            // time; none is followed. A fifo is recorded, never opened.
            Case c;
            c.name = "Links";
            c.make = [](Fixture& f) {
                Write(f.folder + "/target/inside.txt");
                fs::create_directory_symlink(f.folder + "/target", f.folder + "/to-folder");
                fs::create_directory_symlink("target", f.folder + "/to-folder-relative");
                fs::create_symlink(f.folder + "/target/inside.txt", f.folder + "/to-file");
                fs::create_symlink(f.folder + "/nowhere", f.folder + "/dangling");
                mkfifo((f.folder + "/fifo").c_str(), 0644);
            };
            c.check = Having({"/target/inside.txt", "/to-folder", "/to-folder-relative", "/to-file", "/dangling",
                              "/fifo"},
                             {"/to-folder/inside.txt", "/to-folder-relative/inside.txt"});
            all.push_back(std::move(c));
        }
        {
            // A file system mounted in the folder, and the root mounted again
            // below itself (which, entered, would be walked again and again).
            Case c;
            c.name = "MountPoints";
            c.prepare = OwnMountNamespace;
            c.make = [](Fixture& f) {
                fs::create_directories(f.folder + "/mnt");
                fs::create_directories(f.folder + "/again");
                Write(f.folder + "/beside.txt");
                if (mount("lumidex-test", (f.folder + "/mnt").c_str(), "tmpfs", 0, "size=1m") != 0 ||
                    mount(f.root.c_str(), (f.folder + "/again").c_str(), nullptr, MS_BIND, nullptr) != 0) {
                    f.skip = std::string("cannot mount in the namespace: ") + std::strerror(errno);
                    return;
                }
                Write(f.folder + "/mnt/on-the-mount.txt");
            };
            c.check = Having({"/mnt", "/again", "/beside.txt"}, {"/mnt/on-the-mount.txt", "/again/case"});
            all.push_back(std::move(c));
        }
        {
            // As an ordinary user (CI runs as root, whom no mode denies): a
            // folder that cannot be listed, and one that can be listed but
            // whose entries cannot be stated.
            Case c;
            c.name = "UnreadableFolders";
            c.prepare = [](std::string& why) {
                if (!DropToNobody()) {
                    why = "cannot become an ordinary user";
                    return false;
                }
                return true;
            };
            c.make = [](Fixture& f) {
                Write(f.folder + "/closed/secret.txt");
                Write(f.folder + "/unsearchable/listed.txt");
                fs::create_directories(f.folder + "/unsearchable/sub");
                Write(f.folder + "/open.txt");
                chmod((f.folder + "/closed").c_str(), 0300);
                chmod((f.folder + "/unsearchable").c_str(), 0400);
            };
            c.check = Having({"/closed", "/unsearchable", "/unsearchable/listed.txt", "/unsearchable/sub",
                              "/open.txt"},
                             {"/closed/secret.txt"}, {"/unsearchable/listed.txt"});
            all.push_back(std::move(c));
        }
        {
            // Taken away between the folder's listing and the status of its
            // entries: recorded as found, with what is known.
            Case c;
            c.name = "GoneBetweenListingAndStatus";
            c.make = [](Fixture& f) {
                Write(f.folder + "/gone.txt");
                fs::create_directories(f.folder + "/gone-folder");
                Write(f.folder + "/stays.txt");
                SetTime(f.folder);
            };
            c.restore = [](const Fixture& f) {
                Write(f.folder + "/gone.txt");
                fs::create_directories(f.folder + "/gone-folder");
                SetTime(f.folder);
            };
            c.takeAwayAfterListing = true;
            c.check = Having({"/gone.txt", "/gone-folder", "/stays.txt"}, {}, {"/gone.txt"});
            all.push_back(std::move(c));
        }
        {
            Case c;
            c.name = "PathBeyond32KiB";
            c.make = [](Fixture& f) { MakeChain(f.folder); };
            // Recorded down to the first folder whose path passes 32 KiB.
            c.check = [](const Fixture& f, const Rows& found) {
                const int deepest = static_cast<int>((kMaxPathBytes - f.folder.size()) / (kChainName.size() + 1)) + 1;
                return Having({ChainPath(deepest)}, {ChainPath(deepest + 1)})(f, found);
            };
            all.push_back(std::move(c));
        }
        return all;
    }();
    return cases;
}

class SameRowsAsARunTest : public ::testing::TestWithParam<std::size_t> {
protected:
    void SetUp() override
    {
        // Open to whichever user a case's child becomes.
        chmod(tree.Path().c_str(), 0777);
        chmod(data.Path().c_str(), 0777);
    }

    // The whole case, in the child: what it writes to `out` says how it went.
    static int RunCase(const Case& c, const std::string& treePath, const std::string& dataPath,
                       const std::string& out)
    {
        const auto ended = [&](int status, const std::string& why) {
            std::ofstream(out) << why;
            return status;
        };
        std::string why;
        if (!c.prepare(why))
            return ended(kSkipped, why);
        Fixture f;
        f.root = treePath + "/root";
        f.folder = f.root + "/" + c.folder;
        f.database = dataPath + "/Lumidex.db";
        f.indexPath = f.database;
        setenv("XDG_DATA_HOME", dataPath.c_str(), 1);
        fs::create_directories(f.root);
        c.configure(f);
        const bool folderHoldsTheIndex = f.indexPath != f.database;

        // The live index of the root, before the case's folder is made;
        // the folder of the index must be there for its files to be known.
        RecordingListener first;
        first.keepAt = f.database;
        CIndexingThread(first, FixedRootList({f.root}), f.database, f.excluded).IndexAllDrives();
        if (!first.kept)
            return ended(10, "the first run failed");
        if (folderHoldsTheIndex)
            fs::create_directories(f.folder);
        IndexTable table;
        const std::unique_ptr<InotifyWatcher> watcher = InotifyWatcher::Open(0);
        if (!table.Open(f.database) || !watcher)
            return ended(11, "the live index cannot be kept");
        const std::atomic<bool> stop{false};
        LiveUpdater updater(table, *watcher, f.indexPath, stop, f.excluded);
        if (Status watched = updater.WatchIndexedFolders(f.root); !watched)
            return ended(12, watched.Reason());

        fs::create_directories(f.folder);
        c.make(f);
        if (!f.skip.empty())
            return ended(kSkipped, f.skip);
        const auto hook = [&](bool set) {
            if (c.takeAwayAfterListing)
                FolderContents::SetAfterListingHookForTests(set ? TakeAwayAfterListing : nullptr);
        };
        std::vector<WatchEvent> later;
        updater.RelistWatchedFolders();
        hook(true);
        const auto applied = updater.Apply({}, later);
        hook(false);
        if (!applied)
            return ended(13, "the live index failed: " + applied.Reason());
        const auto live = RowsByPath(ReadRows(f.database));

        c.restore(f);
        RecordingListener fresh;
        hook(true);
        CIndexingThread(fresh, FixedRootList({f.root}), f.indexPath, f.excluded).IndexAllDrives();
        hook(false);
        if (fresh.doneCalls != 1)
            return ended(14, "the fresh run failed: " + (fresh.failures.empty() ? "" : fresh.failures[0]));
        // A chain too long for any call that takes a path is taken down here.
        const int chain = open(f.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        RemoveChain(chain, 0);
        close(chain);
        return ended(kCompared, Compare(c, f, RowsByPath(fresh.rows), live));
    }

    TempFolder tree;
    TempFolder data;
};

TEST_P(SameRowsAsARunTest, ForEachKindOfEntry)
{
    const Case& c = Cases()[GetParam()];
    const std::string out = data / "report";
    const std::string treePath = tree.Path().string(), dataPath = data.Path().string();
    const int status = RunInChild([&] { return RunCase(c, treePath, dataPath, out); });
    if (status == kSkipped)
        GTEST_SKIP() << FileBytes(out);
    ASSERT_EQ(status, kCompared) << FileBytes(out);
    EXPECT_EQ(FileBytes(out), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SameRowsAsARunTest, ::testing::Range<std::size_t>(0, Cases().size()),
                         [](const auto& info) { return std::string(Cases()[info.param].name); });

} // namespace
