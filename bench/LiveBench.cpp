// lumidex-bench-live: how soon the index follows the disk, measured at the
// table (a change counts as found once the batch holding it is committed).
//
//   lumidex-bench-live [--backend fanotify|inotify] [--tree DIR] WORK
//
// Indexes WORK/changes (and DIR, when given) into WORK/Lumidex.db, starts
// keeping it up to date with WORK/changes as home, then prints, one
// tab-separated record per line:
//   setup     time until every folder is watched, folders watched, memory it took
//   single    latency of 200 single changes (create, rename, delete): p50, p99, max
//   burst     100,000 files created in one folder: found after the last one, in all
//   rename    a folder with 10,000 entries below it renamed: every folder row's new path
// Nothing outside WORK is changed; WORK/changes is removed at the end.

#include "app/InstallIndex.h"
#include "indexer/CIndexingThread.h"
#include "indexer/LiveIndex.h"
#include "platform/FanotifyWatcher.h"
#include "platform/InotifyWatcher.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double MillisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

// Counts committed batches, and lets the bench wait for the next one.
class BatchCounter : public IndexChangeListener {
public:
    void OnIndexChanged(const IndexChanges&) override
    {
        std::lock_guard lock(m_mutex);
        ++m_batches;
        m_changed.notify_all();
    }
    std::size_t Count()
    {
        std::lock_guard lock(m_mutex);
        return m_batches;
    }
    bool WaitBeyond(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_batches > count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_batches = 0;
};

class Indexer : public IndexingListener {
public:
    void OnIndexProgress(const std::string&) override {}
    // The run removes its file once this returns: it is put in place here.
    void OnIndexDone(const std::string& path, int) override
    {
        std::string error;
        if (InstallIndex(path, target, error))
            done = target;
        else
            failure = error;
    }
    void OnIndexFailed(const std::string& reason) override { failure = reason; }
    std::string target, done, failure;
};

long long Count(sqlite3* db, const std::string& sql)
{
    sqlite3_stmt* stmt = nullptr;
    long long count = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        count = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return count;
}

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// Waits (polling, this is a bench) until `sql` counts `expected`.
Clock::time_point WaitForCount(sqlite3* db, const std::string& sql, long long expected)
{
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (Count(db, sql) != expected && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Clock::now();
}

void Touch(const std::string& path)
{
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    std::string backend = "fanotify", tree, work;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--backend" && i + 1 < argc)
            backend = argv[++i];
        else if (arg == "--tree" && i + 1 < argc)
            tree = fs::absolute(argv[++i]).string();
        else if (arg[0] != '-' && work.empty())
            work = fs::absolute(arg).string();
        else {
            std::fprintf(stderr, "usage: lumidex-bench-live [--backend fanotify|inotify] [--tree DIR] WORK\n");
            return 2;
        }
    }
    if (work.empty()) {
        std::fprintf(stderr, "usage: lumidex-bench-live [--backend fanotify|inotify] [--tree DIR] WORK\n");
        return 2;
    }
    const std::string changes = work + "/changes", database = work + "/Lumidex.db";
    fs::create_directories(changes);

    std::vector<std::string> roots{changes};
    if (!tree.empty())
        roots.insert(roots.begin(), tree);
    {
        Indexer indexer;
        indexer.target = database;
        CIndexingThread run(indexer, FixedRootList(roots), work);
        run.IndexAllDrives();
        if (indexer.done.empty()) {
            std::fprintf(stderr, "lumidex-bench-live: indexing failed: %s\n", indexer.failure.c_str());
            return 1;
        }
    }

    std::unique_ptr<FolderWatcher> watcher =
        backend == "inotify" ? std::unique_ptr<FolderWatcher>(InotifyWatcher::Open(0))
                             : std::unique_ptr<FolderWatcher>(FanotifyWatcher::Open(0));
    if (!watcher) {
        std::fprintf(stderr, "lumidex-bench-live: no %s: %s\n", backend.c_str(), std::strerror(errno));
        return 1;
    }
    BatchCounter batches;
    const long before = ResidentKiB();
    const auto setupStart = Clock::now();
    LiveIndex live(database, std::move(watcher), changes, &batches);
    live.Start();
    while (!live.IsWatching() && !live.IsFinished())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto setupEnd = Clock::now();
    if (!live.IsWatching()) {
        std::fprintf(stderr, "lumidex-bench-live: %s\n", live.LastError().c_str());
        return 1;
    }
    std::printf("setup\t%s\t%.0f ms\t%zu folders\t%.1f MiB\n", backend.c_str(),
                MillisecondsBetween(setupStart, setupEnd), live.WatchedFolders(), (ResidentKiB() - before) / 1024.0);

    // Single changes, one at a time: each waits for the batch that holds it.
    std::vector<double> latencies;
    for (int i = 0; i < 200; ++i) {
        const std::size_t seen = batches.Count();
        const std::string name = changes + "/single" + std::to_string(i / 3);
        const auto start = Clock::now();
        if (i % 3 == 0)
            std::ofstream(name + ".txt") << "content";
        else if (i % 3 == 1)
            fs::rename(name + ".txt", name + ".renamed");
        else
            fs::remove(name + ".renamed");
        if (!batches.WaitBeyond(seen)) {
            std::fprintf(stderr, "lumidex-bench-live: a change was never applied\n");
            return 1;
        }
        latencies.push_back(MillisecondsBetween(start, Clock::now()));
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("single\t%s\tp50 %.1f ms\tp99 %.1f ms\tmax %.1f ms\n", backend.c_str(), latencies[100],
                latencies[197], latencies.back());

    sqlite3* db = nullptr;
    sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_busy_timeout(db, 10000);

    // A burst of 100,000 new files in one folder.
    const std::string burst = changes + "/burst";
    fs::create_directory(burst);
    WaitForCount(db, "SELECT count(*) FROM files WHERE filename = " + Quoted(burst), 1);
    const auto burstStart = Clock::now();
    for (int i = 0; i < 100000; ++i)
        Touch(burst + "/file" + std::to_string(i) + ".dat");
    const auto burstLast = Clock::now();
    const auto burstDone = WaitForCount(
        db, "SELECT count(*) FROM files WHERE parent = (SELECT id FROM files WHERE filename = " + Quoted(burst) + ")",
        100000);
    std::printf("burst\t%s\t%.0f ms after the last\t%.0f ms in all\t%zu full rescans\n", backend.c_str(),
                MillisecondsBetween(burstLast, burstDone), MillisecondsBetween(burstStart, burstDone),
                live.FullRescans());

    // A folder with 10,000 entries below it (1,000 folders of 9 files),
    // made outside and moved in whole, then renamed.
    const std::string staging = work + "/staging", moved = changes + "/project", renamed = changes + "/project-renamed";
    for (int folder = 0; folder < 1000; ++folder) {
        const std::string path = staging + "/part" + std::to_string(folder / 50) + "/sub" + std::to_string(folder);
        fs::create_directories(path);
        for (int file = 0; file < 9; ++file)
            Touch(path + "/f" + std::to_string(file) + ".txt");
    }
    fs::rename(staging, moved);
    const std::string below = "SELECT count(*) FROM files WHERE type = 0 AND filename > ";
    WaitForCount(db, below + Quoted(moved + "/") + " AND filename < " + Quoted(moved + "0"), 1020);
    const auto renameStart = Clock::now();
    fs::rename(moved, renamed);
    const auto renameDone =
        WaitForCount(db, below + Quoted(renamed + "/") + " AND filename < " + Quoted(renamed + "0"), 1020);
    std::printf("rename\t%s\t%.0f ms\n", backend.c_str(), MillisecondsBetween(renameStart, renameDone));

    sqlite3_close(db);
    live.RequestStop();
    live.Join();
    fs::remove_all(changes);
    return 0;
}
