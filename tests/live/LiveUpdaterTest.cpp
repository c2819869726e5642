#include "index/IndexTable.h"
#include "live/LiveUpdater.h"
#include "platform/FanotifyWatcher.h"
#include "platform/InotifyWatcher.h"
#include "support/IndexingTestSupport.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using Kind = WatchEvent::Kind;

// The updater driven by hand: the test reads the watcher and decides which
// events go into which batch, as a busy machine may cut them.
class LiveUpdaterTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        root = tree / "root";
        fs::create_directory(root);
    }

    void Start(std::size_t budget = 0)
    {
        RecordingListener run;
        run.keepAt = database;
        CIndexingThread indexing(run, FixedRootList({root}));
        indexing.IndexAllDrives();
        ASSERT_TRUE(run.kept);
        const auto opened = table.Open(database);
        ASSERT_TRUE(opened) << opened.Reason();
        watcher = GetParam() == "fanotify" ? std::unique_ptr<FolderWatcher>(FanotifyWatcher::Open(budget))
                                           : std::unique_ptr<FolderWatcher>(InotifyWatcher::Open(budget));
        ASSERT_TRUE(watcher);
        updater = std::make_unique<LiveUpdater>(table, *watcher, database, stop);
        ASSERT_TRUE(updater->WatchIndexedFolders(root));
    }

    void Write(const std::string& relative, std::string_view content = "x")
    {
        const fs::path path = fs::path(root) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    // What the watcher reports until `done` holds of it (bounded, generously).
    std::vector<WatchEvent> WaitFor(const std::function<bool(const std::vector<WatchEvent>&)>& done)
    {
        std::vector<WatchEvent> events;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done(events) && std::chrono::steady_clock::now() < deadline)
            watcher->Wait(events, 200);
        return events;
    }

    static auto Named(Kind kind, const std::string& name)
    {
        return [kind, name](const WatchEvent& event) { return event.kind == kind && event.name == name; };
    }
    std::vector<WatchEvent> WaitForEvent(Kind kind, const std::string& name)
    {
        return WaitFor([&](const auto& events) { return std::any_of(events.begin(), events.end(), Named(kind, name)); });
    }

    void Apply(std::vector<WatchEvent> events)
    {
        events.insert(events.begin(), later.begin(), later.end());
        later.clear();
        const auto applied = updater->Apply(events, later);
        ASSERT_TRUE(applied) << applied.Reason();
    }

    TempFolder tree;
    TempFolder data;
    ScratchFolder scratch;
    std::string root;
    std::string database = data / "Lumidex.db";
    IndexTable table;
    std::unique_ptr<FolderWatcher> watcher;
    std::atomic<bool> stop{false};
    std::unique_ptr<LiveUpdater> updater;
    std::vector<WatchEvent> later;
};

// One folder moved away and another renamed into its place, the second
// rename's events coming a batch after the first's, whose listing already
// found the newcomer there. The row at that path must follow the newcomer's
// own watch, not keep the watch of the folder that left.
TEST_P(LiveUpdaterTest, AFolderThatTakesAWatchedFoldersPlaceIsWatchedItself)
{
    Write("p/r/old.txt");
    Write("p/r/rsub/a.txt");
    Write("p/s/s.txt");
    Write("p/s/ssub/b.txt");
    Start();

    fs::rename(root + "/p/r", tree / "away");
    fs::rename(root + "/p/s", root + "/p/r");
    std::vector<WatchEvent> events = WaitForEvent(Kind::MovedTo, "r");
    const auto second = std::find_if(events.begin(), events.end(), Named(Kind::MovedFrom, "s"));
    ASSERT_NE(second, events.end());
    Apply({events.begin(), second});
    Apply({second, events.end()});
    ExpectSameAsFreshRun(database, root);

    // Changes in the newcomer and below it, then a marker after them all.
    Write("p/r/new.txt");
    Write("p/r/ssub/new2.txt");
    Write("p/marker.txt");
    Apply(WaitForEvent(Kind::Created, "marker.txt"));
    ExpectSameAsFreshRun(database, root);
}

// Events lost while a watched folder was deleted and another moved in at its
// path: the rescan lists that path whole, as the folder's own row lost its
// watch and would be listed by nothing else.
TEST_P(LiveUpdaterTest, AFolderWhoseWatchEndedAmidLostEventsIsListedAgain)
{
    Write("p/r/old.txt");
    Write("p/r/rsub/a.txt");
    fs::create_directories(tree / "incoming/isub");
    std::ofstream(tree / "incoming/isub/b.txt") << "b";
    Start();

    fs::remove_all(root + "/p/r");
    fs::rename(tree / "incoming", root + "/p/r");
    std::vector<WatchEvent> events = WaitForEvent(Kind::MovedTo, "r");
    ASSERT_TRUE(std::any_of(events.begin(), events.end(), [](const WatchEvent& e) { return e.watchEnded; }));
    events.emplace_back(); // the kernel's queue overflowed
    Apply(events);
    ExpectSameAsFreshRun(database, root);
    EXPECT_EQ(updater->FullRescans(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Backends, LiveUpdaterTest, ::testing::Values("fanotify", "inotify"),
                         [](const auto& info) { return info.param; });

} // namespace
