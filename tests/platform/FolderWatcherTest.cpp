/*
 * Holds the fanotify and inotify watchers to one contract: the parameterised tests run once for
 * each and expect the same events, budget, stop and wake from both. A typical test opens folders,
 * hands their descriptors to the watcher, changes the tree, and then waits until the event it
 * needs has come. Events name their folder by the number that Add returned, not by path, so the
 * tests keep those numbers. The tests after the suite cover the budget taken from the environment,
 * fanotify without privilege, and the fanotify parser fed with records built in memory.
 */
#include "platform/DirectoryListing.h"
#include "platform/FanotifyWatcher.h"
#include "platform/InotifyWatcher.h"
#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <thread>

namespace {

using Kind = WatchEvent::Kind;

// A budget of 0 asks for the default. Any name other than fanotify gives the inotify watcher.
std::unique_ptr<FolderWatcher> OpenWatcher(const std::string& backend, std::size_t budget)
{
    if (backend == "fanotify")
        return FanotifyWatcher::Open(budget);
    return InotifyWatcher::Open(budget);
}

// The descriptor is closed on return, so the watch has to last without it. The result is -1 both
// when the folder does not open and when the watcher refuses it.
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
    // Every round passes the same vector, and `done` judges all it holds. The waits are cut to 200
    // ms so that the deadline is looked at in between. When time runs out the events come back as
    // they are, so a caller still has to assert what it waited for.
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

// Gives the first match, whatever its watch, or null. The pointer leads into `events` and holds
// only while that vector is unchanged.
const WatchEvent* Find(const std::vector<WatchEvent>& events, Kind kind, const std::string& name)
{
    for (const WatchEvent& event : events)
        if (event.kind == kind && event.name == name)
            return &event;
    return nullptr;
}

std::size_t QueueLimit(const std::string& backend)
{
    const std::string limit = FileBytes("/proc/sys/fs/" + backend + "/max_queued_events");
    // stoull stops at the newline that ends the file. The fixed number stands in when the file
    // gives nothing.
    return limit.empty() ? 16384 : std::stoull(limit);
}

class FolderWatcherTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override
    {
        watcher = OpenWatcher(GetParam(), 0);
        // A fatal failure in SetUp keeps the test's body from running, so the bodies may use
        // `watcher` without checking it.
        ASSERT_TRUE(watcher) << GetParam() << ": " << std::strerror(errno);
        EXPECT_STREQ(watcher->Backend(), GetParam().c_str());
    }

    TempFolder tree;
    // Declared after the tree and so destroyed before it: the watcher is gone by the time the
    // folders are.
    std::unique_ptr<FolderWatcher> watcher;
};

TEST_P(FolderWatcherTest, ReportsEachKindOfChangeByFolderAndName)
{
    const std::string a = tree / "a", b = tree / "b", outside = tree / "outside";
    std::filesystem::create_directories(a + "/sub");
    std::filesystem::create_directories(b);
    std::filesystem::create_directories(outside);
    // `outside` is left without a watch on purpose, so that moves to and from it show only their
    // watched side.
    const int watchA = Watch(*watcher, a), watchB = Watch(*watcher, b), watchSub = Watch(*watcher, a + "/sub");
    ASSERT_GE(watchA, 0);
    ASSERT_GE(watchB, 0);
    ASSERT_GE(watchSub, 0);
    EXPECT_EQ(Watch(*watcher, a), watchA) << "the same folder keeps its watch";
    EXPECT_EQ(watcher->WatchCount(), 3u);

    tree.WriteFile("a/new.txt", "x");                                  // created, closed after write
    tree.WriteFile("a/cut.txt");                                       // created empty: nothing written
    // No descriptor is opened for writing here, so no close follows to report the change; it has
    // to come as Modified.
    ASSERT_EQ(truncate((a + "/cut.txt").c_str(), 10), 0);              // its size set by its path alone
    chmod((a + "/new.txt").c_str(), 0600);                              // attribute
    std::filesystem::rename(a + "/new.txt", b + "/moved.txt");          // between watched folders
    std::filesystem::rename(b + "/moved.txt", outside + "/gone.txt");   // out of the watched ones
    std::filesystem::create_directory(a + "/folder");
    std::filesystem::rename(a + "/sub", b + "/sub2");                   // a watched folder moves
    std::filesystem::remove_all(b + "/sub2");                           // and is deleted
    tree.WriteFile("outside/in.txt");
    std::filesystem::rename(outside + "/in.txt", a + "/in.txt");        // into a watched folder

    // The move waited for is the last change made. Events are queued in order, so once it is here
    // those of the earlier changes are too.
    const auto events = WaitFor(*watcher, [&](const auto& got) { return Has(got, Kind::MovedTo, watchA, "in.txt"); });
    EXPECT_TRUE(Has(events, Kind::Created, watchA, "new.txt"));
    EXPECT_TRUE(Has(events, Kind::ClosedWrite, watchA, "new.txt"));
    EXPECT_TRUE(Has(events, Kind::Attrib, watchA, "new.txt"));
    EXPECT_TRUE(Has(events, Kind::Modified, watchA, "cut.txt"));
    EXPECT_TRUE(Has(events, Kind::Created, watchA, "folder"));
    EXPECT_TRUE(Find(events, Kind::Created, "folder")->isFolder);

    // A rename between watched folders comes as a pair; one that leaves them does not.
    const WatchEvent* from = Find(events, Kind::MovedFrom, "new.txt");
    const WatchEvent* to = Find(events, Kind::MovedTo, "moved.txt");
    ASSERT_TRUE(from && to);
    EXPECT_EQ(from->watch, watchA);
    EXPECT_EQ(to->watch, watchB);
    // Zero is the cookie of a move without a partner, so a pair must carry another value.
    EXPECT_NE(from->cookie, 0u);
    EXPECT_EQ(from->cookie, to->cookie);
    const WatchEvent* left = Find(events, Kind::MovedFrom, "moved.txt");
    ASSERT_TRUE(left);
    // The new name stands in a folder without a watch, so only the side that left `b` may be
    // reported.
    EXPECT_FALSE(Find(events, Kind::MovedTo, "gone.txt"));
    const WatchEvent* moved = Find(events, Kind::MovedTo, "sub2");
    ASSERT_TRUE(moved);
    EXPECT_TRUE(moved->isFolder);

    // The watched folder itself: moved, then deleted, and its watch ends.
    bool sawGone = false, sawEnd = false;
    // FolderGone can come more than once for this watch, for the move and again for the deletion,
    // and the first need not end the watch. All events are therefore gone through instead of
    // stopping at the first match.
    for (const WatchEvent& event : events)
        if (event.kind == Kind::FolderGone && event.watch == watchSub) {
            sawGone = true;
            sawEnd = sawEnd || event.watchEnded;
        }
    EXPECT_TRUE(sawGone);
    EXPECT_TRUE(sawEnd);
    // The deletion is also an event of the folder above, which knows the entry by its latest name.
    EXPECT_TRUE(Has(events, Kind::Deleted, watchB, "sub2"));
    // Of the three watches, the deleted folder's no longer counts.
    EXPECT_EQ(watcher->WatchCount(), 2u);
}

TEST_P(FolderWatcherTest, ReportsOverflowWhenTheQueueFills)
{
    ASSERT_GE(Watch(*watcher, tree.Path().string()), 0);
    // Nothing is read meanwhile: more changes than the queue holds.
    const std::size_t count = QueueLimit(GetParam()) + 100;
    // Each file has a name of its own, so the kernel cannot merge their events into one. With a
    // limit of 16384 this makes 16484 files, each good for at least one event.
    for (std::size_t i = 0; i < count; ++i) {
        const std::string path = tree / ("f" + std::to_string(i));
        const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // Closed at once, as thousands of open files would run into the process's own limit.
        close(fd);
    }
    const auto events = WaitFor(*watcher, [](const auto& got) {
        return std::any_of(got.begin(), got.end(), [](const WatchEvent& e) { return e.kind == Kind::Overflow; });
    });
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const WatchEvent& e) { return e.kind == Kind::Overflow; }));
}

TEST_P(FolderWatcherTest, KeepsWithinItsBudget)
{
    // Takes the place of the watcher from SetUp, which had the default budget.
    watcher = OpenWatcher(GetParam(), 2);
    ASSERT_TRUE(watcher);
    for (const char* name : {"a", "b", "c"})
        std::filesystem::create_directory(tree / name);
    EXPECT_GE(Watch(*watcher, tree / "a"), 0);
    EXPECT_GE(Watch(*watcher, tree / "b"), 0);
    errno = 0;
    EXPECT_EQ(Watch(*watcher, tree / "c"), -1);
    // The kernel gives the same error when a user's own limit is used up, so a caller needs to
    // handle only one.
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(watcher->WatchCount(), 2u);

    // The default budget is half the per-user limit.
    const auto standard = OpenWatcher(GetParam(), 0);
    const char* limit = GetParam() == "fanotify" ? "/proc/sys/fs/fanotify/max_user_marks"
                                                 : "/proc/sys/fs/inotify/max_user_watches";
    const std::size_t marks = std::stoull(FileBytes(limit));
    // Whole-number division: a limit of 65536 gives 32768, and an odd one is rounded down.
    EXPECT_EQ(standard->Budget(), marks / 2);
}

// A watch is its folder's, wherever the folder goes; taken off, its place in
// the budget is another folder's at once.
TEST_P(FolderWatcherTest, KnowsEachWatchsFolderAndGivesItsPlaceBack)
{
    watcher = OpenWatcher(GetParam(), 2);
    ASSERT_TRUE(watcher);
    for (const char* name : {"a", "b", "c"})
        std::filesystem::create_directory(tree / name);
    // These descriptors stay open through the renames below and go on meaning the same folders,
    // whatever their paths become.
    const UniqueFd a = OpenFolderPath(tree / "a"), b = OpenFolderPath(tree / "b");
    const int watchA = watcher->Add(a.Get()), watchB = watcher->Add(b.Get());
    ASSERT_GE(watchA, 0);
    ASSERT_GE(watchB, 0);
    EXPECT_TRUE(watcher->Watches(watchA, a.Get()));
    EXPECT_FALSE(watcher->Watches(watchA, b.Get()));
    // A number that no Add returned must be answered with false, not looked up blindly.
    EXPECT_FALSE(watcher->Watches(watchB + 100, b.Get()));

    // b leaves and c takes its path: what stands there is not b's watch's.
    std::filesystem::rename(tree / "b", tree / "away");
    std::filesystem::rename(tree / "c", tree / "b");
    const UniqueFd newcomer = OpenFolderPath(tree / "b");
    // The same descriptor as before the rename: the watch went with the folder to `away`.
    EXPECT_TRUE(watcher->Watches(watchB, b.Get()));
    EXPECT_FALSE(watcher->Watches(watchB, newcomer.Get()));
    errno = 0;
    // The folder that moved away still holds its place, so both places are taken and the newcomer
    // is refused.
    EXPECT_EQ(watcher->Add(newcomer.Get()), -1);
    EXPECT_EQ(errno, ENOSPC);

    watcher->Unwatch(watchA, a.Get());
    EXPECT_EQ(watcher->WatchCount(), 1u);
    EXPECT_FALSE(watcher->Watches(watchA, a.Get()));
    // The same folder that was refused above; the only difference is the place that Unwatch gave
    // back.
    const int watchC = watcher->Add(newcomer.Get());
    ASSERT_GE(watchC, 0);
    EXPECT_TRUE(watcher->Watches(watchC, newcomer.Get()));

    // Written before the file that is waited for, so an event for it would already have arrived
    // when `seen.txt` does.
    tree.WriteFile("a/unseen.txt");
    tree.WriteFile("b/seen.txt");
    const auto events = WaitFor(*watcher, [&](const auto& got) { return Has(got, Kind::Created, watchC, "seen.txt"); });
    EXPECT_TRUE(Has(events, Kind::Created, watchC, "seen.txt"));
    EXPECT_FALSE(Find(events, Kind::Created, "unseen.txt")) << "a watch taken off reports nothing";
}

TEST_P(FolderWatcherTest, StopWakesAWaitingThread)
{
    ASSERT_GE(Watch(*watcher, tree.Path().string()), 0);
    // Starts as a value the test does not expect, so a result that was not set cannot pass.
    FolderWatcher::WaitResult result = FolderWatcher::WaitResult::Events;
    std::thread waiter([&] {
        std::vector<WatchEvent> events;
        // A timeout of -1 waits without end; only the stop can bring this thread back.
        result = watcher->Wait(events, -1);
    });
    // The thread may or may not have reached its wait by now. Both orders must end the same way,
    // so no delay is needed here.
    watcher->Stop();
    // `result` is a plain variable, and the join is what makes it readable here.
    waiter.join();
    EXPECT_EQ(result, FolderWatcher::WaitResult::Stopped);
    std::vector<WatchEvent> events;
    EXPECT_EQ(watcher->Wait(events, -1), FolderWatcher::WaitResult::Stopped) << "a stop is for good";
}

TEST_P(FolderWatcherTest, AWakeEndsOneWaitOnly)
{
    ASSERT_GE(Watch(*watcher, tree.Path().string()), 0);
    FolderWatcher::WaitResult result = FolderWatcher::WaitResult::Events;
    std::thread waiter([&] {
        std::vector<WatchEvent> events;
        result = watcher->Wait(events, -1);
    });
    watcher->Wake();
    waiter.join();
    EXPECT_EQ(result, FolderWatcher::WaitResult::Woken);

    std::vector<WatchEvent> events;
    // A timeout of 0 only looks, so a wake left over from before would show at once.
    EXPECT_EQ(watcher->Wait(events, 0), FolderWatcher::WaitResult::TimedOut) << "taken by the wait it woke";
    watcher->Wake();
    watcher->Wake();
    EXPECT_EQ(watcher->Wait(events, -1), FolderWatcher::WaitResult::Woken) << "a wake before the wait";
    EXPECT_EQ(watcher->Wait(events, 0), FolderWatcher::WaitResult::TimedOut) << "two wakes are one";
    // Events that came with a wake are read with it.
    tree.WriteFile("arrived.txt");
    // Sent after the file was made, so the event and the wake are both pending when the next wait
    // begins, and the wake must not hide the event.
    watcher->Wake();
    const auto got = WaitFor(*watcher, [](const auto& got) { return !got.empty(); });
    EXPECT_TRUE(Find(got, Kind::Created, "arrived.txt"));
}

// The last argument names each run after its backend, so a failure shows which one it was.
INSTANTIATE_TEST_SUITE_P(Backends, FolderWatcherTest, ::testing::Values("fanotify", "inotify"),
                         [](const auto& info) { return info.param; });

// The budget a test of the whole program sets from outside; a budget asked
// for in code, or a value that is no number, keeps what it would be.
TEST(OpenFolderWatcherTest, TheEnvironmentHoldsTheDefaultBudget)
{
    // The second case shows that a budget asked for in code wins over the variable; "7x" shows
    // that the whole value must be a number, not just its start.
    const struct {
        const char* value;
        std::size_t asked;
        std::size_t budget; // 0: half of the system's limit
    } cases[] = {{"7", 0, 7}, {"7", 3, 3}, {"seven", 0, 0}, {"7x", 0, 0}, {"", 0, 0}};
    // Opened before the loop sets the variable: its budget is what the cases with 0 are compared
    // with.
    const auto plain = OpenFolderWatcher(0);
    ASSERT_TRUE(plain) << plain.Failure().Reason();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.value);
        // Declared ahead of the watcher, so that the variable is already set when the watcher is
        // opened.
        ScopedEnv budget("LUMIDEX_WATCH_BUDGET", test.value);
        const auto watcher = OpenFolderWatcher(test.asked);
        ASSERT_TRUE(watcher) << watcher.Failure().Reason();
        EXPECT_EQ((*watcher)->Budget(), test.budget != 0 ? test.budget : (*plain)->Budget());
    }
}

// What an ordinary user gets: fanotify with names needs no privilege here.
TEST(FanotifyWatcherTest, WorksWithoutPrivilege)
{
    TempFolder tree;
    const std::string shared = tree / "shared";
    std::filesystem::create_directory(shared);
    // Both modes are set while the process still has its rights: the child, as another user, must
    // pass through the outer folder and create a file in the inner one.
    chmod(tree.Path().c_str(), 0755);
    chmod(shared.c_str(), 0777);
    // Privileges once dropped do not come back, so this is done in a child. Its result is 0 or the
    // number of the step that failed.
    const int status = RunInChild([&] {
        if (!DropToNobody())
            return 2;
        const auto watcher = OpenFolderWatcher(0);
        if (!watcher || std::string((*watcher)->Backend()) != "fanotify")
            return 3;
        const int watch = Watch(**watcher, shared);
        if (watch < 0)
            return 4;
        const int fd = open((shared + "/mine").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
            return 5;
        close(fd);
        const auto events = WaitFor(**watcher, [&](const auto& got) { return Has(got, Kind::ClosedWrite, watch, "mine"); });
        return Has(events, Kind::Created, watch, "mine") ? 0 : 6;
    });
    EXPECT_EQ(status, 0);
}

// Records as a kernel writes them: the event's head, then one record per
// folder it names (its file system, handle and the entry's name).
class HandMadeRecords {
public:
    // A record naming the folder open at `dirFd` and `name` in it.
    static std::string FolderRecord(int dirFd, std::uint8_t infoType, const std::string& name)
    {
        struct statfs fileSystem;
        // A file_handle ends in an array without a size, so room for the largest handle is set
        // aside behind it, aligned for the struct.
        alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ];
        auto* handle = reinterpret_cast<file_handle*>(storage);
        // Says how much room there is; the call below replaces it with the length of the handle it
        // wrote.
        handle->handle_bytes = MAX_HANDLE_SZ;
        int mountId = 0;
        EXPECT_EQ(fstatfs(dirFd, &fileSystem), 0);
        // The empty name with AT_EMPTY_PATH asks for the handle of the open folder itself. A real
        // handle is needed because the watcher has to recognise the folder as one it was given.
        EXPECT_EQ(name_to_handle_at(dirFd, "", handle, &mountId, AT_EMPTY_PATH), 0);
        std::string body(reinterpret_cast<const char*>(&fileSystem.f_fsid), sizeof(__kernel_fsid_t));
        // Takes only the bytes in use, not the whole storage.
        body.append(reinterpret_cast<const char*>(handle), sizeof(file_handle) + handle->handle_bytes);
        body += name;
        body += '\0';
        fanotify_event_info_header header{infoType, 0, 0};
        // The length counts the header too: 4 bytes of header, 8 of file system id, 8 of handle
        // head, a handle of, say, 8 bytes and "x" with its zero make 30.
        header.len = static_cast<std::uint16_t>(sizeof header + body.size());
        return std::string(reinterpret_cast<const char*>(&header), sizeof header) + body;
    }
    static std::string Event(std::uint64_t mask, const std::string& records)
    {
        fanotify_event_metadata metadata{};
        // Covers the head and all its records, so that a reader can step to the next event: 24
        // bytes and one record of 30 make 54.
        metadata.event_len = static_cast<std::uint32_t>(sizeof metadata + records.size());
        metadata.vers = FANOTIFY_METADATA_VERSION;
        metadata.metadata_len = sizeof metadata;
        metadata.mask = mask;
        // Events that name folders by handle carry no open file.
        metadata.fd = FAN_NOFD;
        return std::string(reinterpret_cast<const char*>(&metadata), sizeof metadata) + records;
    }
};

// Fed records made by hand: those of a kernel with rename events and of one
// without, and damaged ones, which are passed over without a fault.
TEST(FanotifyWatcherTest, ReadsTheRecordsOfEveryKernelAndPassesOverDamagedOnes)
{
    TempFolder tree;
    std::filesystem::create_directories(tree / "a");
    std::filesystem::create_directories(tree / "b");
    std::filesystem::create_directories(tree / "unwatched");
    const auto watcher = FanotifyWatcher::Open(0);
    ASSERT_TRUE(watcher) << std::strerror(errno);
    const UniqueFd a = OpenFolderPath(tree / "a"), b = OpenFolderPath(tree / "b");
    const UniqueFd unwatched = OpenFolderPath(tree / "unwatched");
    const int watchA = watcher->Add(a.Get()), watchB = watcher->Add(b.Get());
    ASSERT_GE(watchA, 0);
    ASSERT_GE(watchB, 0);
    using Records = HandMadeRecords;
    // Each call starts with an empty vector, while the watcher and its watches stay the same from
    // one call to the next.
    const auto parse = [&](const std::string& bytes) {
        std::vector<WatchEvent> events;
        watcher->ParseEvents(bytes.data(), bytes.size(), events);
        return events;
    };

    // A kernel with rename events: one event names both sides, paired by a cookie.
    auto events = parse(Records::Event(FAN_RENAME, Records::FolderRecord(a.Get(), FAN_EVENT_INFO_TYPE_OLD_DFID_NAME, "x") +
                                                       Records::FolderRecord(b.Get(), FAN_EVENT_INFO_TYPE_NEW_DFID_NAME, "y")));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::MovedFrom);
    EXPECT_EQ(events[0].watch, watchA);
    EXPECT_EQ(events[0].name, "x");
    EXPECT_EQ(events[1].kind, Kind::MovedTo);
    EXPECT_EQ(events[1].watch, watchB);
    EXPECT_NE(events[0].cookie, 0u);
    EXPECT_EQ(events[0].cookie, events[1].cookie);

    // A kernel without them: two events, one for each side, left unpaired.
    events = parse(Records::Event(FAN_MOVED_FROM, Records::FolderRecord(a.Get(), FAN_EVENT_INFO_TYPE_DFID_NAME, "x")) +
                   Records::Event(FAN_MOVED_TO | FAN_ONDIR, Records::FolderRecord(b.Get(), FAN_EVENT_INFO_TYPE_DFID_NAME, "y")));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::MovedFrom);
    EXPECT_EQ(events[0].cookie, 0u);
    EXPECT_EQ(events[1].kind, Kind::MovedTo);
    EXPECT_EQ(events[1].cookie, 0u);
    EXPECT_TRUE(events[1].isFolder);

    // The far side of a rename that is not watched is left out; a folder
    // deleted ends its watch.
    events = parse(Records::Event(FAN_RENAME, Records::FolderRecord(unwatched.Get(), FAN_EVENT_INFO_TYPE_OLD_DFID_NAME, "z") +
                                                  Records::FolderRecord(a.Get(), FAN_EVENT_INFO_TYPE_NEW_DFID_NAME, "z")) +
                   Records::Event(FAN_DELETE_SELF | FAN_ONDIR, Records::FolderRecord(b.Get(), FAN_EVENT_INFO_TYPE_DFID_NAME, ".")) +
                   Records::Event(FAN_Q_OVERFLOW, ""));
    // The rename gives one event instead of two, since its old side has no watch; the deletion and
    // the overflow, which has no records at all, give one each. With this the watch on `b` has
    // ended, and the damaged records below name only `a`.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, Kind::MovedTo);
    EXPECT_EQ(events[0].watch, watchA);
    EXPECT_EQ(events[1].kind, Kind::FolderGone);
    EXPECT_TRUE(events[1].watchEnded);
    EXPECT_EQ(events[2].kind, Kind::Overflow);

    // Damaged: each gives nothing, and reads nothing outside the bytes given.
    const std::string whole = Records::Event(FAN_CREATE, Records::FolderRecord(a.Get(), FAN_EVENT_INFO_TYPE_DFID_NAME, "new"));
    // The undamaged bytes must give an event first, or the empty results below would prove
    // nothing.
    ASSERT_EQ(parse(whole).size(), 1u);
    std::string longEvent = whole;
    reinterpret_cast<fanotify_event_metadata*>(longEvent.data())->event_len += 64; // beyond the read
    std::string noLength = whole;
    // A reader that steps forward by this length would stay on the same record for good.
    reinterpret_cast<fanotify_event_info_header*>(noLength.data() + sizeof(fanotify_event_metadata))->len = 0;
    std::string longHandle = whole;
    // The length is the first field of the handle, behind the event's head, the record's header
    // and the file system id. It now claims 4000 bytes, far more than the record holds.
    reinterpret_cast<file_handle*>(longHandle.data() + sizeof(fanotify_event_metadata) +
                                   sizeof(fanotify_event_info_header) + sizeof(__kernel_fsid_t))
        ->handle_bytes = 4000;
    // Every shorter length is tried, from no bytes at all up to a cut that takes only the zero
    // after the name. The event's head keeps its full length, so it claims more than is there each
    // time.
    for (std::size_t cut = 0; cut < whole.size(); ++cut)
        EXPECT_TRUE(parse(whole.substr(0, cut)).empty()) << "cut at " << cut;
    for (const std::string& damaged : {longEvent, noLength, longHandle})
        EXPECT_TRUE(parse(damaged).empty());
}

} // namespace
