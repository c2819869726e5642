#include "platform/DirectoryListing.h"
#include "platform/FanotifyWatcher.h"
#include "platform/InotifyWatcher.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

using Kind = WatchEvent::Kind;

std::unique_ptr<FolderWatcher> OpenWatcher(const std::string& backend, std::size_t budget)
{
    if (backend == "fanotify")
        return FanotifyWatcher::Open(budget);
    return InotifyWatcher::Open(budget);
}

int Watch(FolderWatcher& watcher, const std::string& path)
{
    const UniqueFd fd = OpenFolderPath(path);
    return fd.IsOpen() ? watcher.Add(fd.Get()) : -1;
}

// Waits until `done` holds over what came (generously: a loaded machine is slow).
std::vector<WatchEvent> WaitFor(FolderWatcher& watcher, const std::function<bool(const std::vector<WatchEvent>&)>& done)
{
    std::vector<WatchEvent> events;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done(events) && std::chrono::steady_clock::now() < deadline)
        watcher.Wait(events, 200);
    return events;
}

bool Has(const std::vector<WatchEvent>& events, Kind kind, int watch, const std::string& name)
{
    for (const WatchEvent& event : events)
        if (event.kind == kind && event.watch == watch && event.name == name)
            return true;
    return false;
}

const WatchEvent* Find(const std::vector<WatchEvent>& events, Kind kind, const std::string& name)
{
    for (const WatchEvent& event : events)
        if (event.kind == kind && event.name == name)
            return &event;
    return nullptr;
}

std::size_t QueueLimit(const std::string& backend)
{
    std::ifstream file("/proc/sys/fs/" + backend + "/max_queued_events");
    std::size_t limit = 16384;
    file >> limit;
    return limit;
}

class FolderWatcherTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        watcher = OpenWatcher(GetParam(), 0);
        ASSERT_TRUE(watcher) << GetParam() << ": " << std::strerror(errno);
        EXPECT_STREQ(watcher->Backend(), GetParam().c_str());
    }

    TempFolder tree;
    std::unique_ptr<FolderWatcher> watcher;
};

TEST_P(FolderWatcherTest, ReportsEachKindOfChangeByFolderAndName)
{
    const std::string a = tree / "a", b = tree / "b", outside = tree / "outside";
    std::filesystem::create_directories(a + "/sub");
    std::filesystem::create_directories(b);
    std::filesystem::create_directories(outside);
    const int watchA = Watch(*watcher, a), watchB = Watch(*watcher, b), watchSub = Watch(*watcher, a + "/sub");
    ASSERT_GE(watchA, 0);
    ASSERT_GE(watchB, 0);
    ASSERT_GE(watchSub, 0);
    EXPECT_EQ(Watch(*watcher, a), watchA) << "the same folder keeps its watch";
    EXPECT_EQ(watcher->WatchCount(), 3u);

    tree.WriteFile("a/new.txt", "x");                                  // created, closed after write
    chmod((a + "/new.txt").c_str(), 0600);                              // attribute
    std::filesystem::rename(a + "/new.txt", b + "/moved.txt");          // between watched folders
    std::filesystem::rename(b + "/moved.txt", outside + "/gone.txt");   // out of the watched ones
    std::filesystem::create_directory(a + "/folder");
    std::filesystem::rename(a + "/sub", b + "/sub2");                   // a watched folder moves
    std::filesystem::remove_all(b + "/sub2");                           // and is deleted
    tree.WriteFile("outside/in.txt");
    std::filesystem::rename(outside + "/in.txt", a + "/in.txt");        // into a watched folder

    const auto events = WaitFor(*watcher, [&](const auto& got) { return Has(got, Kind::MovedTo, watchA, "in.txt"); });
    EXPECT_TRUE(Has(events, Kind::Created, watchA, "new.txt"));
    EXPECT_TRUE(Has(events, Kind::ClosedWrite, watchA, "new.txt"));
    EXPECT_TRUE(Has(events, Kind::Attrib, watchA, "new.txt"));
    EXPECT_TRUE(Has(events, Kind::Created, watchA, "folder"));
    EXPECT_TRUE(Find(events, Kind::Created, "folder")->isFolder);

    // A rename between watched folders comes as a pair; one that leaves them does not.
    const WatchEvent* from = Find(events, Kind::MovedFrom, "new.txt");
    const WatchEvent* to = Find(events, Kind::MovedTo, "moved.txt");
    ASSERT_TRUE(from && to);
    EXPECT_EQ(from->watch, watchA);
    EXPECT_EQ(to->watch, watchB);
    EXPECT_NE(from->cookie, 0u);
    EXPECT_EQ(from->cookie, to->cookie);
    const WatchEvent* left = Find(events, Kind::MovedFrom, "moved.txt");
    ASSERT_TRUE(left);
    EXPECT_FALSE(Find(events, Kind::MovedTo, "gone.txt"));
    const WatchEvent* moved = Find(events, Kind::MovedTo, "sub2");
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->isFolder);

    // The watched folder itself: moved, then deleted, and its watch ends.
    bool sawGone = false, sawEnd = false;
    for (const WatchEvent& event : events)
        if (event.kind == Kind::FolderGone && event.watch == watchSub) {
            sawGone = true;
            sawEnd = sawEnd || event.watchEnded;
        }
    EXPECT_TRUE(sawGone);
    EXPECT_TRUE(sawEnd);
    EXPECT_TRUE(Has(events, Kind::Deleted, watchB, "sub2"));
    EXPECT_EQ(watcher->WatchCount(), 2u);
}

TEST_P(FolderWatcherTest, ReportsOverflowWhenTheQueueFills)
{
    ASSERT_GE(Watch(*watcher, tree.Path().string()), 0);
    // Nothing is read meanwhile: more changes than the queue holds.
    const std::size_t count = QueueLimit(GetParam()) + 100;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string path = tree / ("f" + std::to_string(i));
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    const auto events = WaitFor(*watcher, [](const auto& got) {
        return std::any_of(got.begin(), got.end(), [](const WatchEvent& e) { return e.kind == Kind::Overflow; });
    });
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const WatchEvent& e) { return e.kind == Kind::Overflow; }));
}

TEST_P(FolderWatcherTest, KeepsWithinItsBudget)
{
    watcher = OpenWatcher(GetParam(), 2);
    ASSERT_TRUE(watcher);
    for (const char* name : {"a", "b", "c"})
        std::filesystem::create_directory(tree / name);
    EXPECT_GE(Watch(*watcher, tree / "a"), 0);
    EXPECT_GE(Watch(*watcher, tree / "b"), 0);
    errno = 0;
    EXPECT_EQ(Watch(*watcher, tree / "c"), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(watcher->WatchCount(), 2u);

    // The default budget is half the per-user limit.
    const auto standard = OpenWatcher(GetParam(), 0);
    const char* limit = GetParam() == "fanotify" ? "/proc/sys/fs/fanotify/max_user_marks"
                                                 : "/proc/sys/fs/inotify/max_user_watches";
    std::size_t marks = 0;
    std::ifstream(limit) >> marks;
    EXPECT_EQ(standard->Budget(), marks / 2);
}

TEST_P(FolderWatcherTest, StopWakesAWaitingThread)
{
    ASSERT_GE(Watch(*watcher, tree.Path().string()), 0);
    FolderWatcher::WaitResult result = FolderWatcher::WaitResult::Events;
    std::thread waiter([&] {
        std::vector<WatchEvent> events;
        result = watcher->Wait(events, -1);
    });
    watcher->Stop();
    waiter.join();
    EXPECT_EQ(result, FolderWatcher::WaitResult::Stopped);
    std::vector<WatchEvent> events;
    EXPECT_EQ(watcher->Wait(events, -1), FolderWatcher::WaitResult::Stopped) << "a stop is for good";
}

INSTANTIATE_TEST_SUITE_P(Backends, FolderWatcherTest, ::testing::Values("fanotify", "inotify"),
                         [](const auto& info) { return info.param; });

// What an ordinary user gets: fanotify with names needs no privilege here.
TEST(FanotifyWatcherTest, WorksWithoutPrivilege)
{
    TempFolder tree;
    const std::string shared = tree / "shared";
    std::filesystem::create_directory(shared);
    chmod(tree.Path().c_str(), 0755);
    chmod(shared.c_str(), 0777);
    const int status = RunInChild([&] {
        if (!DropToNobody())
            return 2;
        std::string error;
        const auto watcher = OpenFolderWatcher(0, error);
        if (!watcher || std::string(watcher->Backend()) != "fanotify")
            return 3;
        const int watch = Watch(*watcher, shared);
        if (watch < 0)
            return 4;
        const int fd = open((shared + "/mine").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            return 5;
        close(fd);
        const auto events = WaitFor(*watcher, [&](const auto& got) { return Has(got, Kind::ClosedWrite, watch, "mine"); });
        return Has(events, Kind::Created, watch, "mine") ? 0 : 6;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
