// lumidex-bench-sweep: the live index beyond its watch budget, and under a
// steady churn of files.
//
//   lumidex-bench-sweep [--backend fanotify|inotify] [--samples N] [--every-ms M] --tree DIR WORK
//   lumidex-bench-sweep [--backend fanotify|inotify] [--seconds S] [--rate R] --churn WORK
//
// With --tree: indexes DIR into WORK/Lumidex.db and keeps it up to date with
// the watch budget held to a tenth of its folders (DIR as home, so the
// shallow tenth is watched). Then creates N files (default 100), one every M
// ms (default 2,000), each in another of the deepest folders (never watched),
// and prints when each was found (polling the index, a bench) and how much of
// a core the sweep thread and the live thread took meanwhile:
//   unwatched  backend  folders  watched  swept  found  p50 s  p99 s  max s  sweep %core  live %core  seconds
//
// With --churn: a watched folder WORK/churn where R files (default 1,000) are
// created and R deleted every second for S seconds (default 60); then prints
// the live thread's share of a core meanwhile, how long after the churn ended
// the index held exactly what the folder holds, and whether it did:
//   churn  backend  files made  live %core  settled ms  exact
// Nothing outside WORK is changed.

#include "TreeIndexing.h"
#include "live/LiveIndex.h"
#include "platform/FanotifyWatcher.h"
#include "platform/InotifyWatcher.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;


bool IndexRoots(const std::vector<std::string>& roots, const std::string& database)
{
    const Status indexed = IndexRootsInto(roots, database);
    if (!indexed)
        std::fprintf(stderr, "lumidex-bench-sweep: indexing failed: %s\n", indexed.Reason().c_str());
    return static_cast<bool>(indexed);
}

std::unique_ptr<FolderWatcher> OpenWatcher(const std::string& backend, std::size_t budget)
{
    std::unique_ptr<FolderWatcher> watcher =
        backend == "inotify" ? std::unique_ptr<FolderWatcher>(InotifyWatcher::Open(budget))
                             : std::unique_ptr<FolderWatcher>(FanotifyWatcher::Open(budget));
    if (!watcher) {
        std::fprintf(stderr, "lumidex-bench-sweep: no %s: %s\n", backend.c_str(), std::strerror(errno));
        std::exit(1);
    }
    return watcher;
}

bool StartWatching(LiveIndex& live)
{
    if (Status started = live.Start(); !started) {
        std::fprintf(stderr, "lumidex-bench-sweep: %s\n", started.Reason().c_str());
        return false;
    }
    while (!live.IsWatching() && !live.IsFinished())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!live.IsWatching())
        std::fprintf(stderr, "lumidex-bench-sweep: %s\n", live.LastError().c_str());
    return live.IsWatching();
}

// CPU seconds (user and system) the thread named `name` of this process has
// used, or -1 when there is none.
double ThreadSeconds(const std::string& name)
{
    const long ticks = sysconf(_SC_CLK_TCK);
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (!std::getline(comm, line) || line != name)
            continue;
        std::ifstream stat(task.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The fields after the name's closing parenthesis: utime is the 12th, stime the 13th.
        std::size_t at = text.rfind(')');
        if (at == std::string::npos)
            return -1;
        std::vector<std::string> fields;
        std::size_t start = at + 2;
        while (start < text.size()) {
            const std::size_t end = text.find(' ', start);
            fields.push_back(text.substr(start, end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        if (fields.size() < 13)
            return -1;
        return static_cast<double>(std::atoll(fields[11].c_str()) + std::atoll(fields[12].c_str())) / ticks;
    }
    return -1;
}

class Database {
public:
    explicit Database(const std::string& path)
    {
        sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_busy_timeout(m_db, 10000);
    }
    ~Database() { sqlite3_close(m_db); }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    template <typename Row> void Each(const char* sql, Row row)
    {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) == SQLITE_OK)
            while (sqlite3_step(stmt) == SQLITE_ROW)
                row(stmt);
        sqlite3_finalize(stmt);
    }
    bool HasChild(std::int64_t parent, const std::string& name)
    {
        sqlite3_stmt* stmt = nullptr;
        bool found = false;
        if (sqlite3_prepare_v2(m_db, "SELECT 1 FROM files WHERE parent = ?1 AND filename = ?2", -1, &stmt, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_int64(stmt, 1, parent);
            sqlite3_bind_text(stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
            found = sqlite3_step(stmt) == SQLITE_ROW;
        }
        sqlite3_finalize(stmt);
        return found;
    }

private:
    sqlite3* m_db = nullptr;
};

double Percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

int Unwatched(const std::string& backend, const std::string& tree, const std::string& work, int samples, int everyMs)
{
    const std::string database = work + "/Lumidex.db";
    if (!IndexRoots({tree}, database))
        return 1;
    struct Folder {
        std::int64_t id;
        std::string path;
        long depth;
    };
    std::vector<Folder> folders;
    {
        Database db(database);
        db.Each("SELECT id, filename FROM files WHERE type = 0", [&](sqlite3_stmt* stmt) {
            const std::string path = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
            folders.push_back({sqlite3_column_int64(stmt, 0), path, std::count(path.begin(), path.end(), '/')});
        });
    }
    const std::size_t budget = std::max<std::size_t>(1, folders.size() / 10);
    LiveIndex live(database, OpenWatcher(backend, budget), tree);
    if (!StartWatching(live))
        return 1;

    // The deepest half, shuffled: far beyond the shallow tenth that is watched.
    std::sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) { return a.depth > b.depth; });
    folders.resize(folders.size() / 2);
    std::mt19937 random(7);
    std::shuffle(folders.begin(), folders.end(), random);
    folders.resize(std::min<std::size_t>(folders.size(), static_cast<std::size_t>(samples)));

    const double sweepBefore = ThreadSeconds("lumidex-sweep"), liveBefore = ThreadSeconds("lumidex-live");
    const auto start = Clock::now();
    std::vector<Clock::time_point> made(folders.size());
    std::vector<double> found(folders.size(), -1);
    std::size_t next = 0, left = folders.size();
    Database db(database);
    const auto deadline = start + std::chrono::milliseconds(everyMs) * folders.size() + std::chrono::minutes(10);
    while (left > 0 && Clock::now() < deadline) {
        while (next < folders.size() && Clock::now() >= start + std::chrono::milliseconds(everyMs) * next) {
            std::ofstream(folders[next].path + "/sweep-probe-" + std::to_string(next) + ".txt") << "probe";
            made[next] = Clock::now();
            ++next;
        }
        for (std::size_t i = 0; i < next; ++i)
            if (found[i] < 0 && db.HasChild(folders[i].id, "sweep-probe-" + std::to_string(i) + ".txt")) {
                found[i] = std::chrono::duration<double>(Clock::now() - made[i]).count();
                --left;
            }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double sweep = ThreadSeconds("lumidex-sweep") - sweepBefore, liveCpu = ThreadSeconds("lumidex-live") - liveBefore;
    std::vector<double> latencies;
    for (double seconds : found)
        if (seconds >= 0)
            latencies.push_back(seconds);
    std::printf("unwatched\t%s\t%zu folders\t%zu watched\t%zu swept\t%zu/%zu found\tp50 %.1f s\tp99 %.1f s\tmax %.1f s\t"
                "sweep %.2f %%core\tlive %.2f %%core\t%.0f s\n",
                backend.c_str(), live.WatchedFolders() + live.SweptFolders(), live.WatchedFolders(), live.SweptFolders(),
                latencies.size(), found.size(), Percentile(latencies, 0.5), Percentile(latencies, 0.99),
                latencies.empty() ? -1.0 : *std::max_element(latencies.begin(), latencies.end()), 100 * sweep / wall,
                100 * liveCpu / wall, wall);
    live.RequestStop();
    live.Join();
    for (std::size_t i = 0; i < next; ++i)
        fs::remove(folders[i].path + "/sweep-probe-" + std::to_string(i) + ".txt");
    return latencies.size() == found.size() ? 0 : 1;
}

int Churn(const std::string& backend, const std::string& work, int seconds, int rate)
{
    const std::string root = work + "/churn-root", churn = root + "/churn", database = work + "/Lumidex.db";
    fs::remove_all(root);
    fs::create_directories(churn);
    if (!IndexRoots({root}, database))
        return 1;
    LiveIndex live(database, OpenWatcher(backend, 0), root);
    if (!StartWatching(live))
        return 1;

    // Each second: `rate` new files, and the `rate` made the second before
    // deleted, in slices of a tenth of a second.
    const double liveBefore = ThreadSeconds("lumidex-live");
    const auto start = Clock::now();
    long made = 0;
    for (int slice = 0; slice < seconds * 10; ++slice) {
        for (int i = 0; i < rate / 10; ++i) {
            const long number = made++;
            const std::string name = churn + "/f" + std::to_string(number);
            const int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0)
                close(fd);
            if (number >= rate)
                unlink((churn + "/f" + std::to_string(number - rate)).c_str());
        }
        std::this_thread::sleep_until(start + std::chrono::milliseconds(100) * (slice + 1));
    }
    const auto stopped = Clock::now();
    const double liveCpu = ThreadSeconds("lumidex-live") - liveBefore;
    const double wall = std::chrono::duration<double>(stopped - start).count();

    // Exact once the rows of the folder are what it holds.
    std::set<std::string> onDisk;
    for (const auto& entry : fs::directory_iterator(churn))
        onDisk.insert(entry.path().filename().string());
    std::int64_t folderId = 0;
    Database db(database);
    db.Each(("SELECT id FROM files WHERE type = 0 AND filename = '" + churn + "'").c_str(),
            [&](sqlite3_stmt* stmt) { folderId = sqlite3_column_int64(stmt, 0); });
    bool exact = false;
    Clock::time_point settled;
    const auto deadline = stopped + std::chrono::seconds(120);
    while (!exact && Clock::now() < deadline) {
        std::set<std::string> rows;
        db.Each(("SELECT filename FROM files WHERE parent = " + std::to_string(folderId)).c_str(),
                [&](sqlite3_stmt* stmt) { rows.insert(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))); });
        exact = rows == onDisk;
        settled = Clock::now();
        if (!exact)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("churn\t%s\t%ld files made\tlive %.1f %%core\tsettled %.0f ms\t%s\t%zu full rescans\n", backend.c_str(),
                made, 100 * liveCpu / wall, std::chrono::duration<double, std::milli>(settled - stopped).count(),
                exact ? "exact" : "NOT exact", live.FullRescans());
    live.RequestStop();
    live.Join();
    fs::remove_all(root);
    return exact ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::string backend = "fanotify", tree, work;
    int samples = 100, everyMs = 2000, seconds = 60, rate = 1000;
    bool churn = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--backend" && i + 1 < argc)
            backend = argv[++i];
        else if (arg == "--tree" && i + 1 < argc)
            tree = fs::weakly_canonical(fs::absolute(argv[++i])).string();
        else if (arg == "--samples" && i + 1 < argc)
            samples = std::atoi(argv[++i]);
        else if (arg == "--every-ms" && i + 1 < argc)
            everyMs = std::atoi(argv[++i]);
        else if (arg == "--seconds" && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (arg == "--rate" && i + 1 < argc)
            rate = std::atoi(argv[++i]);
        else if (arg == "--churn")
            churn = true;
        else if (arg[0] != '-' && work.empty())
            work = fs::absolute(arg).string();
        else
            work.clear(), i = argc;
    }
    if (work.empty() || (!churn && tree.empty())) {
        std::fprintf(stderr, "usage: lumidex-bench-sweep [--backend B] [--samples N] [--every-ms M] --tree DIR WORK\n"
                             "       lumidex-bench-sweep [--backend B] [--seconds S] [--rate R] --churn WORK\n");
        return 2;
    }
    fs::create_directories(work);
    return churn ? Churn(backend, work, seconds, rate) : Unwatched(backend, tree, work, samples, everyMs);
}
