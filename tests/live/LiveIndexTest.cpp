#include "image/ImageBinding.h"
#include "image/ImageOverlay.h"
#include "index/IndexDatabase.h"
#include "index/IndexHeader.h"
#include "index/IndexTable.h"
#include "index/InstallIndex.h"
#include "live/LiveIndex.h"
#include "live/LiveSweep.h"
#include "platform/FanotifyWatcher.h"
#include "platform/FileIdentity.h"
#include "platform/InotifyWatcher.h"
#include "platform/UniqueFd.h"
#include "support/ChildProcess.h"
#include "support/CommitKiller.h"
#include "support/FileBytes.h"
#include "support/IndexingTestSupport.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: the machine may be busy with other builds.
constexpr auto kDeadline = std::chrono::seconds(60);

std::unique_ptr<FolderWatcher> OpenWatcher(const std::string& backend, std::size_t budget)
{
    if (backend == "fanotify")
        return FanotifyWatcher::Open(budget);
    return InotifyWatcher::Open(budget);
}

// What SQLite's own check says of the index, through a connection that may
// write: as the next writer finds it, with whatever journal lies beside it.
std::string IntegrityOf(const std::string& path)
{
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    std::string verdict = "cannot be opened";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        const bool checked = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
                             sqlite3_step(stmt) == SQLITE_ROW;
        verdict = checked ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) : sqlite3_errmsg(db);
    }
    sqlite3_finalize(stmt);
    sqlite3_close_v2(db);
    return verdict;
}

// Remembers every batch, and can hold the live index's thread inside one.
class RecordingChanges : public LiveChangeListener {
public:
    void OnIndexChanged(const IndexChanges& changes) override
    {
        std::unique_lock lock(m_mutex);
        batches.push_back(changes);
        m_held = m_holdNext;
        m_holdNext = false;
        m_changed.notify_all();
        m_released.wait(lock, [&] { return !m_held; });
    }
    void HoldNext()
    {
        std::lock_guard lock(m_mutex);
        m_holdNext = true;
    }
    bool WaitUntilHeld()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, kDeadline, [&] { return m_held; });
    }
    void Release()
    {
        std::lock_guard lock(m_mutex);
        m_held = false;
        m_released.notify_all();
    }
    std::vector<IndexChanges> Batches()
    {
        std::lock_guard lock(m_mutex);
        return batches;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed, m_released;
    bool m_holdNext = false, m_held = false;
    std::vector<IndexChanges> batches;
};

class LiveIndexTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override { root = tree / "root"; fs::create_directory(root); }
    void TearDown() override
    {
        if (changes)
            changes->Release();
        live.reset();
    }

    // Indexes the tree as a run does, puts the index in place and starts
    // keeping it up to date.
    void StartLive(std::size_t budget = 0, std::string home = {})
    {
        BuildIndex(database);
        Watch(budget, home);
    }

    // An indexing run of the tree, put in place at `path`.
    void BuildIndex(const std::string& path, const Exclusions& excludedByRun = {})
    {
        RecordingListener run;
        run.keepAt = path;
        CIndexingThread indexing(run, FixedRootList(roots.empty() ? std::vector<std::string>{root} : roots), {},
                                 excludedByRun);
        indexing.IndexAllDrives();
        ASSERT_EQ(run.doneCalls, 1);
        ASSERT_TRUE(run.kept);
    }

    void Watch(std::size_t budget = 0, std::string home = {}, LiveIndex::StartWith start = LiveIndex::StartWith::AsTheyAre)
    {
        auto watcher = OpenWatcher(GetParam(), budget);
        ASSERT_TRUE(watcher);
        if (!changes)
            changes = std::make_unique<RecordingChanges>();
        live = std::make_unique<LiveIndex>(database, std::move(watcher), home.empty() ? root : home, changes.get(),
                                           start, excluded);
        live->SetSweepRound(sweepRound);
        ASSERT_TRUE(live->Start());
        ASSERT_TRUE(WaitUntil([&] { return live->IsWatching() || live->IsFinished(); }));
        ASSERT_TRUE(live->IsWatching()) << live->LastError();
    }

    // A live index of the index in a child process, killed at the last step
    // of the commit of the batch that adds `relative`: the database is
    // written, and its journal is left hot beside it.
    void KillWriterInItsCommit(const std::string& relative)
    {
        const int status = RunInChildForStatus([&] {
            if (!CommitKiller::Install())
                return 1;
            LiveIndex writer(database, OpenWatcher(GetParam(), 0), root);
            if (!writer.Start() || !WaitUntil([&] { return writer.IsWatching() || writer.IsFinished(); }) ||
                !writer.IsWatching())
                return 2;
            CommitKiller::Arm();
            Write(relative);
            WaitUntil([] { return false; });
            return 3; // the batch never committed
        });
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended with " << status;
        ASSERT_TRUE(fs::exists(database + "-journal"));
    }

    static bool WaitUntil(const std::function<bool()>& done)
    {
        const auto deadline = Clock::now() + kDeadline;
        while (!done()) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    bool HasRow(const std::string& name)
    {
        const auto rows = ReadRows(database);
        return std::any_of(rows.begin(), rows.end(), [&](const TableRow& row) { return row.filename == name; });
    }

    // Waits until every change made so far has been applied: a marker file
    // made now in `folder` (a watched one) shows up after all of them, and is
    // then removed again.
    void Settle(const std::string& folder = {})
    {
        const std::string name = ".settle-" + std::to_string(++settles);
        const std::string path = (folder.empty() ? root : folder) + "/" + name;
        std::ofstream(path) << "";
        ASSERT_TRUE(WaitUntil([&] { return HasRow(name); })) << "never applied: " << live->LastError();
        const std::int64_t marker = IdOf(name);
        fs::remove(path);
        ASSERT_TRUE(WaitUntil([&] { return !HasRow(name); })) << "never removed: " << live->LastError();
        // Told to the listener after the commit: once it has heard of the
        // marker's removal, every change made before the marker is told too.
        if (changes) {
            ASSERT_TRUE(WaitUntil([&] {
                for (const IndexChanges& batch : changes->Batches())
                    if (std::count(batch.removed.begin(), batch.removed.end(), marker))
                        return true;
                return false;
            }));
        }
    }

    // Waits until the sweep has looked at every folder and its files since
    // now (a round begun before, then the rounds in which each folder's
    // files are stated), then until what it found is applied (`folder` must
    // be watched).
    void Swept(const std::string& folder = {})
    {
        const std::size_t rounds = live->SweepRounds();
        ASSERT_TRUE(WaitUntil([&] { return live->SweepRounds() >= rounds + 1 + LiveSweep::kFileRounds; }));
        Settle(folder);
    }

    // Each row of a result list as a line: where it is, what it shows.
    static std::vector<std::string> Lines(const ResultList& list)
    {
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < list.size(); ++i)
            lines.push_back(list.FullPath(i) + " | " + std::string(list.Name(i)) + " | " + std::string(list.Folder(i)) +
                            " | " + std::to_string(list.Type(i)) + " " + std::to_string(list.Size(i)) + " " +
                            std::to_string(list.Mdate(i)));
        return lines;
    }

    // Searches from the index's image (with the overlay of the rows changed
    // since, when there is one) answer as SQL does, for seeded needles and
    // every category, in the same order; as another process would see them.
    void ExpectImageAnswersAsSql(std::uint32_t seed)
    {
        Searcher image(database), sql(database);
        // The overlay is written just after each commit.
        ASSERT_TRUE(WaitUntil([&] { return image.Query("", 0) && image.Image(); })) << image.ImageProblem();
        sql.SetUseImage(false);

        std::mt19937 random(seed);
        std::vector<std::string> needles = {"", "_", "*", ".", "a", "txt", "b_", "d*1", "%.mp3"};
        const auto rows = ReadRows(database);
        for (int i = 0; i < 12 && !rows.empty(); ++i) {
            const std::string& name = rows[random() % rows.size()].filename;
            const std::size_t from = random() % (name.size() + 1);
            needles.push_back(name.substr(from, 1 + random() % 4));
        }
        for (const std::string& needle : needles)
            for (const int category : {0, 1, 2, 3, 4, 5, 900}) {
                const auto fromImage = image.Query(needle, category);
                ASSERT_TRUE(fromImage) << fromImage.Reason();
                ASSERT_EQ(image.ImageProblem(), "") << "searched by SQL";
                const auto fromSql = sql.Query(needle, category);
                ASSERT_TRUE(fromSql) << fromSql.Reason();
                ASSERT_EQ(Lines(**fromImage), Lines(**fromSql)) << "needle \"" << needle << "\" category " << category;
            }
    }

    // Runs `body` in a child that is no longer root, where modes deny for
    // real, with the tree and the index in a folder it may write to.
    void AsOrdinaryUser(const std::function<void()>& body)
    {
        chmod(tree.Path().c_str(), 0755);
        const std::string user = tree / "user";
        fs::create_directory(user);
        chmod(user.c_str(), 0777);
        root = user + "/root";
        database = user + "/Lumidex.db";
        const int status = RunInChild([&] {
            if (!DropToNobody())
                return 2;
            const std::string scratchFolder = user + "/scratch";
            fs::create_directory(scratchFolder);
            setenv("XDG_DATA_HOME", scratchFolder.c_str(), 1);
            fs::create_directory(root);
            body();
            return HasFailure() ? 1 : 0;
        });
        EXPECT_EQ(status, 0);
    }

    std::int64_t IdOf(const std::string& name)
    {
        for (const TableRow& row : ReadRows(database))
            if (row.filename == name)
                return row.id;
        return 0;
    }

    void Write(const std::string& relative, std::string_view content = "x")
    {
        const fs::path path = fs::path(root) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    TempFolder tree;
    TempFolder data;
    ScratchFolder scratch;
    std::string root;
    std::vector<std::string> roots; // empty: the root alone
    Exclusions excluded;            // what the live index leaves out
    std::string database = data / "Lumidex.db";
    std::unique_ptr<RecordingChanges> changes;
    std::unique_ptr<LiveIndex> live;
    // Many rounds in every test, so that each shows the sweep finds nothing
    // to change where nothing changed.
    std::chrono::milliseconds sweepRound{100};
    int settles = 0;
};

TEST_P(LiveIndexTest, AppliesEachKindOfChangeExactly)
{
    Write("docs/report.pdf", "first");
    Write("docs/old/notes.txt");
    Write("music/a.mp3");
    Write("music/album/b.mp3");
    Write("music/album/disc/c.mp3");
    Write("keep.txt");
    fs::create_directories(tree / "outside/incoming/deeper");
    std::ofstream(tree / "outside/incoming/deeper/arrived.zip") << "zip";
    std::ofstream(tree / "outside/lone.txt") << "lone";
    StartLive();

    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"create a file", [&] { Write("new.txt", "hello"); }},
        {"create nested folders with files", [&] { Write("a/b/c/deep.jpg"); Write("a/b/side.doc"); }},
        {"write a file again", [&] { Write("docs/report.pdf", "a longer second version"); }},
        {"change a file's time only",
         [&] {
             const timespec times[2] = {{1000000000, 0}, {1000000000, 500}};
             utimensat(AT_FDCWD, (root + "/keep.txt").c_str(), times, 0);
         }},
        {"truncate a file by its path", [&] { ASSERT_EQ(truncate((root + "/music/a.mp3").c_str(), 4096), 0); }},
        {"delete a file", [&] { fs::remove(root + "/new.txt"); }},
        {"rename a file", [&] { fs::rename(root + "/keep.txt", root + "/kept.TXT"); }},
        {"rename a folder with folders inside", [&] { fs::rename(root + "/music", root + "/Music Library"); }},
        {"move a folder within the tree", [&] { fs::rename(root + "/a/b", root + "/docs/b"); }},
        {"move a file into another folder", [&] { fs::rename(root + "/docs/report.pdf", root + "/docs/old/report.pdf"); }},
        {"move a folder into the tree", [&] { fs::rename(tree / "outside/incoming", root + "/incoming"); }},
        {"move a file into the tree", [&] { fs::rename(tree / "outside/lone.txt", root + "/docs/lone.txt"); }},
        {"move a folder out of the tree", [&] { fs::rename(root + "/docs/old", tree / "outside/old"); }},
        {"move a file out of the tree", [&] { fs::rename(root + "/kept.TXT", tree / "outside/kept.TXT"); }},
        {"replace a file by a folder", [&] { fs::remove(root + "/docs/b/side.doc"); Write("docs/b/side.doc/inner.txt"); }},
        {"replace a folder by a file", [&] { fs::remove_all(root + "/docs/b/c"); Write("docs/b/c", "now a file"); }},
        {"delete a folder with everything in it", [&] { fs::remove_all(root + "/Music Library"); }},
        {"rename onto an existing file", [&] { Write("x.txt", "1"); Write("y.txt", "22"); fs::rename(root + "/x.txt", root + "/y.txt"); }},
        {"create and delete at once", [&] { Write("brief/a.txt"); fs::remove_all(root + "/brief"); }},
        {"a symbolic link is a file of its own", [&] { fs::create_symlink(root + "/docs", root + "/link"); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        test.change();
        Settle();
        ExpectSameAsFreshRun(database, root);
        ExpectImageAnswersAsSql(static_cast<std::uint32_t>(&test - cases.data()));
        if (HasFailure())
            return;
    }
}

// Writes to a file that stays open, and a truncation by its path, are found
// though the file is never closed; a burst of them is one update of its row.
TEST_P(LiveIndexTest, ABurstOfWritesToAnOpenFileIsOneUpdate)
{
    Write("logs/app.log", "start\n");
    StartLive();
    const std::int64_t log = IdOf("app.log");
    ASSERT_NE(log, 0);

    // The live index waits inside a batch while the burst is made.
    changes->HoldNext();
    Write("first.txt");
    ASSERT_TRUE(changes->WaitUntilHeld());
    const UniqueFd file(open((root + "/logs/app.log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(file.IsOpen());
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(write(file.Get(), "a line\n", 7), 7);
    ASSERT_EQ(truncate((root + "/logs/app.log").c_str(), 3000), 0);
    changes->Release();

    Settle();
    ExpectSameAsFreshRun(database, root);
    std::size_t updates = 0;
    for (const IndexChanges& batch : changes->Batches())
        updates += std::count(batch.changed.begin(), batch.changed.end(), log);
    EXPECT_EQ(updates, 1u);
}

TEST_P(LiveIndexTest, TheImageFollowsThroughAnOverlayFoldedAtRest)
{
    Write("music/album/disc/c.mp3");
    Write("docs/a.txt");
    StartLive();
    ExpectImageAnswersAsSql(1);

    fs::rename(root + "/music", root + "/Music Library"); // rows below keep theirs, shown under the new path
    Write("docs/new folder/b.txt");
    fs::remove(root + "/docs/a.txt");
    Settle();
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(OverlayPathOf(database)); }));
    ExpectImageAnswersAsSql(2);

    // At rest the overlay is folded into a fresh image, which every reader takes.
    ASSERT_TRUE(WaitUntil([&] { return !fs::exists(OverlayPathOf(database)); })) << live->LastError();
    Searcher reader(database);
    ASSERT_TRUE(reader.Follow());
    ASSERT_TRUE(reader.Image()) << reader.ImageProblem();
    const auto counter = ReadChangeCounter(database);
    ASSERT_TRUE(counter);
    EXPECT_EQ(*counter, reader.Image()->Binding().changeCounter) << "the image alone holds the index";
    ExpectImageAnswersAsSql(3);
    ExpectSameAsFreshRun(database, root);
}

// Once the overlay passes its share of the image it is folded into a fresh
// image while changes keep coming: searches in a loop meanwhile answer from
// the old image and its overlay until the new one is in place, never
// through SQL, and none fails.
TEST_P(LiveIndexTest, AFoldOfAGrownOverlayLeavesNoSearchWithoutAnImage)
{
    Write("burst/.keep");
    StartLive();
    const FileIdentity before = FileIdentity::OfPath(ImagePathOf(database));
    std::atomic<bool> searching{true};
    std::atomic<int> searches{0}, throughSql{0}, failed{0};
    std::string lastProblem;
    std::thread reader([&] {
        Searcher searcher(database);
        while (searching.load()) {
            const auto found = searcher.Query("keep", 0);
            ++searches;
            if (!found) {
                ++failed;
                lastProblem = found.Reason();
            } else if (!searcher.Image()) {
                ++throughSql;
                lastProblem = searcher.ImageProblem();
            }
            // A user's pace, not a busy loop that starves the live index.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // More rows than the overlay may hold, then a change every fifty
    // milliseconds or so, never long enough a rest for a fold at rest.
    for (int i = 0; i < 5000; ++i)
        std::ofstream(root + "/burst/f" + std::to_string(i));
    int polls = 0;
    const bool folded = WaitUntil([&] {
        if (++polls % 10 == 0)
            std::ofstream(root + "/burst/ticking") << polls;
        return !FileIdentity::OfPath(ImagePathOf(database)).IsSameFile(before) && HasRow("f4999");
    });
    searching = false;
    reader.join();
    EXPECT_TRUE(folded) << live->LastError();
    EXPECT_GT(searches.load(), 0);
    EXPECT_EQ(failed.load(), 0) << lastProblem;
    EXPECT_EQ(throughSql.load(), 0) << lastProblem;
    Settle();
    ExpectSameAsFreshRun(database, root);
}

// A folder's row keeps the folder's own time, which moves whenever an entry
// is added, removed or renamed in it.
TEST_P(LiveIndexTest, AFoldersTimeFollowsItsEntries)
{
    Write("docs/a.txt");
    StartLive();
    const auto timeOnDisk = [&](const std::string& folder) {
        struct stat status;
        stat(folder.c_str(), &status);
        return static_cast<std::int64_t>((status.st_mtim.tv_sec + 11644473600LL) * 10'000'000 + status.st_mtim.tv_nsec / 100);
    };
    const auto timeInIndex = [&](const std::string& folder) {
        for (const TableRow& row : ReadRows(database))
            if (row.filename == folder)
                return row.mdate;
        return std::int64_t{-1};
    };
    const std::string docs = root + "/docs";
    EXPECT_EQ(timeInIndex(docs), timeOnDisk(docs));
    Write("docs/b.txt");
    Write("docs/new/c.txt");
    fs::remove(docs + "/a.txt");
    Settle(docs);
    EXPECT_EQ(timeInIndex(docs), timeOnDisk(docs));
    EXPECT_EQ(timeInIndex(docs + "/new"), timeOnDisk(docs + "/new"));
}

TEST_P(LiveIndexTest, RenamesAFolderInPlaceAndTellsWhatChanged)
{
    Write("projects/app/src/main.cpp");
    Write("projects/app/docs/guide.txt");
    StartLive();
    const std::int64_t app = IdOf(root + "/projects/app"), src = IdOf(root + "/projects/app/src");
    const std::int64_t file = IdOf("main.cpp");
    ASSERT_NE(app, 0);

    fs::rename(root + "/projects/app", root + "/projects/tool");
    Settle();
    ExpectSameAsFreshRun(database, root);
    // The same rows, renamed: the folder's id stays, the files below are untouched.
    EXPECT_EQ(IdOf(root + "/projects/tool"), app);
    EXPECT_EQ(IdOf(root + "/projects/tool/src"), src);
    EXPECT_EQ(IdOf("main.cpp"), file);

    Write("projects/tool/src/util.cpp");
    fs::remove(root + "/projects/tool/docs/guide.txt");
    Settle();
    std::set<std::int64_t> added, changed, removed;
    for (const IndexChanges& batch : changes->Batches()) {
        added.insert(batch.added.begin(), batch.added.end());
        changed.insert(batch.changed.begin(), batch.changed.end());
        removed.insert(batch.removed.begin(), batch.removed.end());
    }
    EXPECT_TRUE(changed.count(app) && changed.count(src));
    EXPECT_FALSE(changed.count(file));
    EXPECT_TRUE(added.count(IdOf("util.cpp")));
    EXPECT_EQ(removed.size(), 3u) << "guide.txt and the two settle markers";
}

TEST_P(LiveIndexTest, LostEventsLeadToARescanThatIsStillExact)
{
    Write("burst/.keep");
    Write("other/file.txt");
    StartLive();

    // Hold the live index inside a batch while more changes than the
    // kernel's queue holds are made.
    changes->HoldNext();
    Write("first.txt");
    ASSERT_TRUE(changes->WaitUntilHeld());
    const std::string limit = FileBytes("/proc/sys/fs/" + GetParam() + "/max_queued_events");
    const std::size_t queue = limit.empty() ? 16384 : std::stoull(limit);
    for (std::size_t i = 0; i < queue + 500; ++i) {
        const std::string path = root + "/burst/f" + std::to_string(i) + (i % 3 ? ".txt" : ".mp3");
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    fs::remove(root + "/other/file.txt");
    changes->Release();

    Settle();
    EXPECT_GE(live->FullRescans(), 1u) << "the overflow was not noticed";
    ExpectSameAsFreshRun(database, root);
}

TEST_P(LiveIndexTest, WatchesHomeFirstWithinATinyBudget)
{
    // Home holds four folders on three levels; the root and "away" are
    // shallower but outside it.
    Write("away/far/x.txt");
    Write("home/user/docs/a.txt");
    Write("home/user/music/m.mp3");
    Write("home/user/docs/deep/b.txt");
    StartLive(3, root + "/home/user");
    EXPECT_EQ(live->WatchedFolders(), 3u);

    // Inside the budget: applied.
    Write("home/user/music/new.mp3");
    Write("home/user/docs/new.txt");
    Settle(root + "/home/user");
    EXPECT_TRUE(HasRow("new.mp3") && HasRow("new.txt"));
    // A new folder in a watched one is walked, though not watched.
    fs::create_directories(tree / "outside/fresh");
    std::ofstream(tree / "outside/fresh/inside.txt") << "in";
    fs::rename(tree / "outside/fresh", root + "/home/user/fresh");
    Settle(root + "/home/user");
    EXPECT_TRUE(HasRow("inside.txt"));
    EXPECT_EQ(live->WatchedFolders(), 3u);
    ExpectSameAsFreshRun(database, root);

    // Beyond it: found by the sweep, deep in home and outside it.
    EXPECT_EQ(live->SweptFolders(), 6u);
    Write("home/user/docs/deep/unseen.txt");
    Write("away/far/unseen2.txt");
    Write("unseen3.txt");
    Swept(root + "/home/user");
    EXPECT_TRUE(HasRow("unseen.txt") && HasRow("unseen2.txt") && HasRow("unseen3.txt"));
    ExpectSameAsFreshRun(database, root);
}

// Where no event tells of a change, the sweep finds it: in folders beyond
// the budget, and in a file written through a hard link in another folder.
TEST_P(LiveIndexTest, TheSweepFindsWhatNoEventTellsOf)
{
    Write("home/a.txt");
    Write("home/linked.txt", "linked");
    Write("away/far/b.txt", "b");
    Write("away/far/deeper/c.doc");
    Write("away/near/d");
    StartLive(1, root + "/home");
    ASSERT_EQ(live->WatchedFolders(), 1u);
    ASSERT_EQ(live->SweptFolders(), 5u);
    fs::create_hard_link(root + "/home/linked.txt", root + "/away/link.txt");

    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"create a file", [&] { Write("away/far/new.txt", "new"); }},
        {"create folders with files", [&] { Write("away/far/made/inner/e.jpg"); }},
        {"write a file again", [&] { Write("away/far/b.txt", "a longer b"); }},
        {"truncate a file", [&] { ASSERT_EQ(truncate((root + "/away/far/deeper/c.doc").c_str(), 77), 0); }},
        {"set a file's time back",
         [&] {
             const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
             utimensat(AT_FDCWD, (root + "/away/far/b.txt").c_str(), times, 0);
         }},
        {"make a file a program", [&] { chmod((root + "/away/near/d").c_str(), 0755); }},
        {"write through a hard link into a watched folder's file",
         [&] { std::ofstream(root + "/away/link.txt", std::ios::app) << " and more"; }},
        {"rename a folder", [&] { fs::rename(root + "/away/far/deeper", root + "/away/far/shallower"); }},
        {"delete a folder", [&] { fs::remove_all(root + "/away/far/made"); }},
        {"delete a file", [&] { fs::remove(root + "/away/far/new.txt"); }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        test.change();
        Swept(root + "/home");
        ExpectSameAsFreshRun(database, root);
        if (HasFailure())
            return;
    }
    ExpectImageAnswersAsSql(7);
}

// A folder closed beyond the budget loses its contents, and gets them back
// once opened again, though no event tells of either.
TEST_P(LiveIndexTest, TheSweepFindsAFolderClosedAndOpenedAgain)
{
    AsOrdinaryUser([&] {
        Write("home/a.txt");
        Write("away/closed/b.txt");
        Write("away/closed/inner/c.txt");
        StartLive(1, root + "/home");
        chmod((root + "/away/closed").c_str(), 0);
        Swept(root + "/home");
        ExpectSameAsFreshRun(database, root);
        EXPECT_FALSE(HasRow("b.txt"));
        chmod((root + "/away/closed").c_str(), 0755);
        Swept(root + "/home");
        ExpectSameAsFreshRun(database, root);
        EXPECT_TRUE(HasRow("b.txt") && HasRow("c.txt"));
    });
}

// Beyond the budget, a folder new to the index takes the watch of a deep
// folder that has not changed for long: the next changes are likelier in it.
TEST_P(LiveIndexTest, ANewFolderTakesTheWatchOfADeepFolderUnchangedForLong)
{
    Write("home/a.txt");
    Write("away/far/deep/x.txt");
    Write("away/far/recent/y.txt");
    // Every folder unchanged for years, but one.
    for (const char* folder : {"", "/home", "/away", "/away/far", "/away/far/deep"}) {
        const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        utimensat(AT_FDCWD, (root + folder).c_str(), times, 0);
    }
    sweepRound = std::chrono::hours(1); // what is found is found through watches
    StartLive(6, root + "/home");
    ASSERT_EQ(live->SweptFolders(), 0u);

    fs::create_directory(root + "/home/new");
    Settle(root + "/home");
    // It is watched: a change in it is found as soon as any.
    Write("home/new/inside.txt");
    Settle(root + "/home/new");
    EXPECT_TRUE(HasRow("inside.txt"));
    EXPECT_EQ(live->WatchedFolders(), 6u);
    EXPECT_EQ(live->SweptFolders(), 1u);
    // The deepest old one gave its watch up; the recent one, deeper than
    // most, kept its own.
    Write("away/far/recent/z.txt");
    Settle(root + "/away/far/recent");
    EXPECT_TRUE(HasRow("z.txt"));
    ExpectSameAsFreshRun(database, root);
}

// A folder with no watch of its own (closed when it was listed) is opened
// and renamed before the live index reads either event: the opening, told
// by its old name, still lists it under its new one, and from then on it is
// watched.
TEST_P(LiveIndexTest, AFolderOpenedAndRenamedInOneBatchIsListedAndWatched)
{
    AsOrdinaryUser([&] {
        Write("a.txt");
        Write("closed/b.txt");
        Write("closed/inner/c.txt");
        chmod((root + "/closed").c_str(), 0);
        sweepRound = std::chrono::hours(1); // the events alone
        StartLive();
        const std::size_t watched = live->WatchedFolders();

        changes->HoldNext();
        Write("held.txt");
        ASSERT_TRUE(changes->WaitUntilHeld());
        chmod((root + "/closed").c_str(), 0755);
        fs::rename(root + "/closed", root + "/opened");
        changes->Release();
        Settle();
        ExpectSameAsFreshRun(database, root);
        EXPECT_TRUE(HasRow("b.txt") && HasRow("c.txt"));
        EXPECT_EQ(live->WatchedFolders(), watched + 2);

        Write("opened/d.txt");
        Write("opened/inner/e.txt");
        Settle(root + "/opened/inner");
        ExpectSameAsFreshRun(database, root);
    });
}

// A folder moved out of the tree loses its watch, though a fanotify mark
// stays on it; moved back in and closed, then opened, it is listed again,
// told of through its parent's watch as any unwatched folder would be.
TEST_P(LiveIndexTest, AFolderBackFromOutsideClosedIsListedOnceOpened)
{
    AsOrdinaryUser([&] {
        Write("a.txt");
        Write("moving/b.txt");
        sweepRound = std::chrono::hours(1); // the events alone
        StartLive();
        const std::string away = fs::path(root).parent_path() / "away";
        fs::rename(root + "/moving", away);
        Settle();
        // Back in, and closed before the live index lists it.
        changes->HoldNext();
        Write("held.txt");
        ASSERT_TRUE(changes->WaitUntilHeld());
        fs::rename(away, root + "/back");
        chmod((root + "/back").c_str(), 0);
        changes->Release();
        Settle();
        ExpectSameAsFreshRun(database, root);

        chmod((root + "/back").c_str(), 0755);
        Settle();
        ExpectSameAsFreshRun(database, root);
        EXPECT_TRUE(HasRow("b.txt"));
    });
}

TEST_P(LiveIndexTest, ManyRandomChangesEndExact)
{
    std::mt19937 random(20261214);
    for (int i = 0; i < 12; ++i)
        Write("d" + std::to_string(i % 4) + "/s" + std::to_string(i) + "/f.txt");
    StartLive();

    const auto pick = [&](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); };
    const char* extensions[] = {".txt", ".jpg", ".mp3", ".zip", ".exe", ""};
    for (int step = 0; step < 3000; ++step) {
        std::vector<fs::path> folders{root}, files;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_symlink())
                continue;
            (entry.is_directory() ? folders : files).push_back(entry.path());
        }
        const fs::path folder = folders[pick(folders.size())];
        const std::string name = "n" + std::to_string(step) + extensions[pick(6)];
        std::error_code ignored;
        switch (pick(9)) {
        case 0: // a new file
        case 1:
            std::ofstream(folder / name) << std::string(pick(100), 'x');
            break;
        case 2: // a new folder
            fs::create_directory(folder / ("D" + std::to_string(step)), ignored);
            break;
        case 3: // a file written again
            if (!files.empty())
                std::ofstream(files[pick(files.size())], std::ios::app) << "more";
            break;
        case 4: // a file or folder removed
            if (pick(4) == 0 && folders.size() > 1)
                fs::remove_all(folders[1 + pick(folders.size() - 1)], ignored);
            else if (!files.empty())
                fs::remove(files[pick(files.size())], ignored);
            break;
        case 5: // a file moved or renamed
            if (!files.empty())
                fs::rename(files[pick(files.size())], folder / name, ignored);
            break;
        case 6: { // a folder moved or renamed, never into itself
            if (folders.size() < 2)
                break;
            const fs::path moving = folders[1 + pick(folders.size() - 1)];
            const std::string target = (folder / ("R" + std::to_string(step))).string();
            if (target.rfind(moving.string() + "/", 0) != 0)
                fs::rename(moving, target, ignored);
            break;
        }
        case 8: // a file's time set back
            if (!files.empty()) {
                const timespec times[2] = {{static_cast<time_t>(pick(2000000000)), 0},
                                           {static_cast<time_t>(pick(2000000000)), static_cast<long>(pick(999999999))}};
                utimensat(AT_FDCWD, files[pick(files.size())].c_str(), times, AT_SYMLINK_NOFOLLOW);
            }
            break;
        case 7: // in and out of the tree
            if (!files.empty() && pick(2) == 0)
                fs::rename(files[pick(files.size())], tree / ("out" + std::to_string(step)), ignored);
            else {
                std::ofstream(tree / "incoming.txt") << "in";
                fs::rename(tree / "incoming.txt", folder / name, ignored);
            }
            break;
        }
    }
    Settle();
    ExpectSameAsFreshRun(database, root);
    ExpectImageAnswersAsSql(4);
}

TEST_P(LiveIndexTest, KeepsUpForAnOrdinaryUserAndTheFoldersTheyMayRead)
{
    AsOrdinaryUser([&] {
        Write("open/a.txt");
        Write("closed/secret/b.txt");
        Write("later/inner/c.txt");
        chmod((root + "/later").c_str(), 0);
        StartLive();

        chmod((root + "/closed").c_str(), 0);  // its contents leave the index
        chmod((root + "/later").c_str(), 0755); // never watched so far: its contents arrive
        Write("open/new.txt");
        Settle();
        ExpectSameAsFreshRun(database, root);
        chmod((root + "/closed").c_str(), 0755);
        Settle();
        ExpectSameAsFreshRun(database, root);
        EXPECT_TRUE(HasRow("b.txt") && HasRow("c.txt"));
    });
}

// A folder closed while no one watched loses its contents once watching
// starts, as a fresh run would find it: kept, without what is below it.
TEST_P(LiveIndexTest, AFolderClosedWhileNoOneWatchedLosesItsContentsAtStart)
{
    AsOrdinaryUser([&] {
        Write("open/a.txt");
        Write("closed/b.txt");
        Write("closed/secret/c.txt");
        BuildIndex(database);
        chmod((root + "/closed").c_str(), 0);
        Watch(0, {}, LiveIndex::StartWith::Relisted);
        Settle();
        ExpectSameAsFreshRun(database, root);
        EXPECT_TRUE(HasRow(root + "/closed"));
        EXPECT_FALSE(HasRow("b.txt"));
    });
}

TEST_P(LiveIndexTest, AnIndexThatAgedIsBroughtUpToDateOnceWatched)
{
    Write("docs/a.txt");
    Write("music/old/b.mp3");
    BuildIndex(database);
    // Changes the index never saw: made while no one watched.
    Write("docs/a.txt", "changed since");
    Write("docs/new/c.txt");
    fs::remove_all(root + "/music/old");
    Watch(0, {}, LiveIndex::StartWith::Relisted);
    Settle();
    ExpectSameAsFreshRun(database, root);
}

// A writer killed at the last step of its commit leaves its journal hot
// beside the index. Until the next writer undoes the change, searches say
// why they cannot answer, for the moment only; the next start undoes it and
// brings the index in line with the disk.
TEST_P(LiveIndexTest, AChangeCutShortIsUndoneByTheNextStart)
{
    Write("docs/a.txt");
    BuildIndex(database);
    KillWriterInItsCommit("docs/b.txt");

    Searcher searcher(database);
    const auto meanwhile = searcher.Query("txt", 0);
    if (!meanwhile) {
        EXPECT_EQ(meanwhile.Code(), ErrorCode::Busy) << meanwhile.Reason();
        EXPECT_NE(meanwhile.Reason().find("cut short"), std::string::npos) << meanwhile.Reason();
    }

    Watch(0, {}, LiveIndex::StartWith::Relisted);
    Settle();
    EXPECT_FALSE(fs::exists(database + "-journal"));
    EXPECT_EQ(IntegrityOf(database), "ok");
    ExpectSameAsFreshRun(database, root);
    const auto found = searcher.Query("b.txt", 0);
    ASSERT_TRUE(found) << found.Reason();
    EXPECT_EQ((*found)->size(), 1u);
}

// A new index put in place of one whose writer was killed in its commit: the
// old file's journal is not left beside the new one, where the next writer
// would roll it into the new index.
TEST_P(LiveIndexTest, AnInstallLeavesNoJournalOfTheIndexItReplaces)
{
    Write("docs/a.txt");
    BuildIndex(database);
    KillWriterInItsCommit("docs/b.txt");

    Write("docs/c.txt");
    const std::string fresh = data / "fresh.db";
    BuildIndex(fresh);
    const Status installed = InstallIndex(fresh, database);
    ASSERT_TRUE(installed) << installed.Reason();
    EXPECT_FALSE(fs::exists(database + "-journal"));
    EXPECT_EQ(IntegrityOf(database), "ok");
    ExpectSameAsFreshRun(database, root);
}

// lumidex-cli index, or another copy of the program, puts a new index in
// place of the one kept: the live index keeps the new one from then on, and
// the old one's overlay does not stay beside it.
TEST_P(LiveIndexTest, KeepsANewIndexPutInItsPlace)
{
    Write("docs/a.txt");
    StartLive();
    Write("docs/b.txt");
    Settle();
    const std::string fresh = data / "fresh.db";
    BuildIndex(fresh);
    const Status installed = InstallIndex(fresh, database);
    ASSERT_TRUE(installed) << installed.Reason();

    Write("docs/c.txt");
    Searcher searcher(database);
    EXPECT_TRUE(WaitUntil([&] {
        const auto found = searcher.Query("c.txt", 0);
        return found && (*found)->size() == 1;
    })) << live->LastError();
    Settle();
    ExpectSameAsFreshRun(database, root);
    const auto image = SearchImage::Open(ImagePathOf(database));
    ASSERT_TRUE(image) << image.Reason();
    if (fs::exists(OverlayPathOf(database))) {
        const auto overlay = ImageOverlay::Open(OverlayPathOf(database), **image);
        EXPECT_TRUE(overlay) << "an overlay of the index replaced: " << overlay.Reason();
    }
    ExpectImageAnswersAsSql(5);
}

TEST_P(LiveIndexTest, ARebuildSwappedInWhileTheDiskChangesEndsExact)
{
    for (int i = 0; i < 40; ++i)
        Write("f" + std::to_string(i % 5) + "/g" + std::to_string(i) + "/file.txt");
    StartLive();

    // A rebuild walks the tree while it changes; its index replaces the one
    // being kept up to date, which is then followed by watching the new one.
    std::atomic<bool> busy{true};
    std::thread changer([&] {
        for (int i = 0; busy.load(); ++i) {
            Write("f" + std::to_string(i % 5) + "/moving" + std::to_string(i) + ".txt");
            std::error_code ignored;
            fs::rename(root + "/f" + std::to_string(i % 5) + "/g" + std::to_string(i % 40),
                       root + "/f" + std::to_string((i + 1) % 5) + "/g" + std::to_string(i % 40), ignored);
            if (i % 3 == 0)
                fs::remove(root + "/f" + std::to_string(i % 5) + "/moving" + std::to_string(i - 1) + ".txt", ignored);
            if (i >= 300)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const std::string rebuilt = data / "rebuilt.db";
    BuildIndex(rebuilt);
    fs::rename(rebuilt, database);
    Watch(0, {}, LiveIndex::StartWith::Relisted);
    busy = false;
    changer.join();
    Settle();
    ExpectSameAsFreshRun(database, root);
}

TEST_P(LiveIndexTest, SaysWhyWhenTheIndexCannotBeKept)
{
    // No index yet, and a file that is none: neither is created nor changed.
    const std::string notIndex = data.WriteFile("notes.db", "some words");
    for (const std::string& path : {data / "missing.db", notIndex}) {
        auto watcher = OpenWatcher(GetParam(), 0);
        ASSERT_TRUE(watcher);
        LiveIndex failing(path, std::move(watcher), root);
        ASSERT_TRUE(failing.Start());
        ASSERT_TRUE(WaitUntil([&] { return failing.IsFinished(); }));
        EXPECT_FALSE(failing.IsWatching());
        EXPECT_EQ(failing.LastError().rfind("Cannot open the index to keep it up to date: ", 0), 0u)
            << failing.LastError();
    }
    EXPECT_FALSE(fs::exists(data / "missing.db"));
    EXPECT_EQ(fs::file_size(notIndex), 10u);
}

TEST_P(LiveIndexTest, LeavesItsOwnIndexFileAlone)
{
    // The index inside the watched tree, as in a home folder, its folder
    // named straight or through a link (a data folder kept elsewhere): each
    // batch writes the index, its journal and its overlay, which must not be
    // a change to apply again.
    for (const char* through : {"data", "link"}) {
        SCOPED_TRACE(through);
        Write("data/.keep");
        fs::create_directory_symlink("data", root + "/link");
        database = root + "/" + through + "/Lumidex.db";
        StartLive();
        for (int i = 0; i < 3; ++i) {
            Write("data/other" + std::to_string(i) + ".txt");
            Settle(root + "/data");
        }
        EXPECT_TRUE(HasRow("other2.txt"));
        for (const char* own : {"Lumidex.db", "Lumidex.db-journal", "Lumidex.db.overlay"})
            EXPECT_FALSE(HasRow(own)) << own;
        // Nor is writing its own overlay a change: at rest, the batches stop.
        const auto quiet = [&] {
            const std::size_t before = changes->Batches().size();
            const FileIdentity overlay = FileIdentity::OfPath(OverlayPathOf(database));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return changes->Batches().size() == before &&
                   FileIdentity::OfPath(OverlayPathOf(database)).IsSameFile(overlay);
        };
        EXPECT_TRUE(WaitUntil(quiet));
        live.reset();
        fs::remove_all(root + "/data");
        fs::remove(root + "/link");
    }
}

TEST_P(LiveIndexTest, AFailedBatchIsKeptNoneOfAndTriedAgain)
{
    Write("docs/a.txt");
    StartLive();

    // Another program holds the index locked longer than a change waits.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000); // the sweep may be reading the index just then
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    Write("docs/b.txt");
    Write("c.txt");
    EXPECT_TRUE(WaitUntil([&] { return !live->LastError().empty(); }));
    EXPECT_NE(live->LastError().find("locked"), std::string::npos) << live->LastError();
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);

    Settle();
    EXPECT_EQ(live->LastError(), "");
    ExpectSameAsFreshRun(database, root);
}

// Excluded folders and names are never watched, and nothing made in them,
// below them or under an excluded name later enters the index; a folder
// moved to an excluded name leaves it, one moved out of an excluded folder
// comes in.
TEST_P(LiveIndexTest, WhatIsExcludedIsNeitherWatchedNorEverEntered)
{
    Write("src/a.c");
    Write("build/out/x.o");
    Write("node_modules/pkg/index.js");
    Write("docs/guide.txt");
    excluded = Exclusions({root + "/build"}, {"node_modules", "*.o", "*.cache"});
    BuildIndex(database, excluded);
    Watch();
    EXPECT_EQ(live->WatchedFolders(), 3u) << "the root, src and docs";

    Write("build/new.txt");
    Write("build/out/deeper/new2.txt");
    Write("node_modules/other/new.js");
    Write("src/node_modules/fresh/new.js");
    Write("src/b.o");
    Write("src/ok.c");
    Settle();
    EXPECT_TRUE(HasRow("ok.c"));
    for (const char* name : {"new.txt", "new2.txt", "new.js", "b.o"})
        EXPECT_FALSE(HasRow(name)) << name;
    EXPECT_FALSE(HasRow(root + "/src/node_modules"));
    EXPECT_EQ(live->WatchedFolders(), 3u);
    EXPECT_EQ(DifferencesFromFreshRun(database, {root}, excluded), "");

    fs::rename(root + "/docs", root + "/docs.cache");
    fs::rename(root + "/build/out", root + "/out");
    Settle();
    EXPECT_FALSE(HasRow("guide.txt"));
    EXPECT_TRUE(HasRow(root + "/out/deeper") && HasRow("new2.txt"));
    EXPECT_FALSE(HasRow("x.o"));
    EXPECT_EQ(DifferencesFromFreshRun(database, {root}, excluded), "");
    Write("out/deeper/later.txt");
    Settle(root + "/out/deeper");
    EXPECT_TRUE(HasRow("later.txt")) << "a folder that came out of an excluded one is watched";
}

// An index made before a folder was excluded: the live index watches
// nothing of it, and its rows go once their folder is listed again.
TEST_P(LiveIndexTest, RowsOfANewlyExcludedFolderGoAndAreNotWatched)
{
    Write("cache/thumbs/a.png");
    Write("cache/b.png");
    Write("docs/c.txt");
    BuildIndex(database);
    excluded = Exclusions({root + "/cache"}, {});
    Watch(0, {}, LiveIndex::StartWith::Relisted);
    Settle();
    EXPECT_EQ(live->WatchedFolders(), 2u) << "the root and docs";
    EXPECT_FALSE(HasRow("a.png") || HasRow("b.png") || HasRow(root + "/cache"));
    EXPECT_EQ(DifferencesFromFreshRun(database, {root}, excluded), "");
}

// Extra roots, outside the first one and inside it, are watched like it;
// the one inside is kept under its own root row, never a second time.
TEST_P(LiveIndexTest, ExtraRootsAreWatchedAsTheirOwn)
{
    const std::string usb = tree / "usb";
    fs::create_directories(usb + "/photos");
    Write("mnt/share/doc.txt");
    roots = {root, usb, root + "/mnt/share"};
    StartLive();

    std::ofstream(usb + "/photos/new.jpg") << "jpg";
    Write("mnt/share/new.txt");
    Write("mnt/beside.txt");
    Settle(usb + "/photos");
    Settle(root + "/mnt/share");
    Settle();
    EXPECT_TRUE(HasRow("new.jpg") && HasRow("new.txt") && HasRow("beside.txt"));
    EXPECT_EQ(DifferencesFromFreshRun(database, roots), "");
    const auto rows = ReadRows(database);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [&](const TableRow& row) { return row.filename == "new.txt"; }),
              1);
}

INSTANTIATE_TEST_SUITE_P(Backends, LiveIndexTest, ::testing::Values("fanotify", "inotify"),
                         [](const auto& info) { return info.param; });

} // namespace
