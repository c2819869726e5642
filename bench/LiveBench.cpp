// lumidex-bench-live: how soon the index follows the disk, measured as a
// user sees it: a change counts as found once `lumidex-cli search`, a new
// process each time, shows it (from the search image and its overlay).
//
//   lumidex-bench-live [--backend fanotify|inotify] [--tree DIR] [--cli PATH] WORK
//
// Indexes WORK/changes (and DIR, when given) into WORK/Lumidex.db, starts
// keeping it up to date with WORK/changes as home, then prints, one
// tab-separated record per line:
//   setup     in a fresh process: time until every folder is watched, folders
//             watched, the heap and stacks the process then holds beyond what it
//             held at its start, and how much the kernel's slab grew (its marks;
//             the whole system's, so a figure only on a quiet machine)
//   single    latency of 200 single changes (create, rename, delete): p50, p99, max
//   burst     100,000 files created in one folder: found after the last one, in all
//   rename    a folder with 10,000 entries below it renamed: every row under the new path
//   search    one search by lumidex-cli with the overlay in use: p50, max
// Nothing outside WORK is changed; WORK/changes is removed at the end.

#include "TreeIndexing.h"
#include "live/LiveIndex.h"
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
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double MillisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The process's own memory: its heap and stacks, resident. Mapped files
// (the search image, the index read through the page cache) are the
// system's cache, not this.
long AnonymousKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("RssAnon:", 0) == 0)
            return std::atol(line.c_str() + 8);
    return 0;
}

// The kernel's unreclaimable slab memory, where its marks live: the whole
// system's, so a figure only on a quiet machine.
long KernelSlabKiB()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line))
        if (line.rfind("SUnreclaim:", 0) == 0)
            return std::atol(line.c_str() + 11);
    return 0;
}

// Counts committed batches, and lets the bench wait for the next one.
class BatchCounter : public LiveChangeListener {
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


// How many lines `lumidex-cli search --db=DB TEXT` prints that start with `prefix`.
long long CliCount(const std::string& cli, const std::string& database, const std::string& text,
                   const std::string& prefix)
{
    const std::string command = "'" + cli + "' search --db='" + database + "' '" + text + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    long long count = 0;
    char* line = nullptr;
    std::size_t capacity = 0;
    while (getline(&line, &capacity, pipe) > 0)
        count += std::strncmp(line, prefix.c_str(), prefix.size()) == 0;
    std::free(line);
    const int status = pclose(pipe);
    // 1 is "nothing found".
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1 ? count : -1;
}

// Searches (polling, this is a bench) until the search counts `expected`.
Clock::time_point WaitForCli(const std::string& cli, const std::string& database, const std::string& text,
                             const std::string& prefix, long long expected)
{
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (CliCount(cli, database, text, prefix) != expected && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return Clock::now();
}

void Touch(const std::string& path)
{
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0)
        close(fd);
}

std::unique_ptr<FolderWatcher> OpenWatcher(const std::string& backend)
{
    std::unique_ptr<FolderWatcher> watcher =
        backend == "inotify" ? std::unique_ptr<FolderWatcher>(InotifyWatcher::Open(0))
                             : std::unique_ptr<FolderWatcher>(FanotifyWatcher::Open(0));
    if (!watcher) {
        std::fprintf(stderr, "lumidex-bench-live: no %s: %s\n", backend.c_str(), std::strerror(errno));
        std::exit(1);
    }
    return watcher;
}

// Starts `live` and waits until every folder it can watch is watched.
bool StartWatching(LiveIndex& live)
{
    if (Status started = live.Start(); !started) {
        std::fprintf(stderr, "lumidex-bench-live: %s\n", started.Reason().c_str());
        return false;
    }
    while (!live.IsWatching() && !live.IsFinished())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!live.IsWatching())
        std::fprintf(stderr, "lumidex-bench-live: %s\n", live.LastError().c_str());
    return live.IsWatching();
}

// The set-up line: how long until every folder of the index in WORK is
// watched, and the memory the live index holds then.
int MeasureSetup(const std::string& backend, const std::string& work)
{
    std::unique_ptr<FolderWatcher> watcher = OpenWatcher(backend);
    const long anonymousBefore = AnonymousKiB(), slabBefore = KernelSlabKiB();
    const auto start = Clock::now();
    LiveIndex live(work + "/Lumidex.db", std::move(watcher), work + "/changes");
    if (!StartWatching(live))
        return 1;
    const auto end = Clock::now();
    const long anonymous = AnonymousKiB() - anonymousBefore, slab = KernelSlabKiB() - slabBefore;
    const std::size_t folders = live.WatchedFolders();
    std::printf("setup\t%s\t%.0f ms\t%zu folders\t%.1f MiB (%.0f bytes a folder)\tkernel +%.1f MiB\n",
                backend.c_str(), MillisecondsBetween(start, end), folders, anonymous / 1024.0,
                folders ? anonymous * 1024.0 / static_cast<double>(folders) : 0.0, slab / 1024.0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::string backend = "fanotify", tree, work;
    std::string cli = (fs::absolute(argv[0]).parent_path() / "../cli/lumidex-cli").lexically_normal().string();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--backend" && i + 1 < argc)
            backend = argv[++i];
        else if (arg == "--cli" && i + 1 < argc)
            cli = fs::absolute(argv[++i]).string();
        else if (arg == "--tree" && i + 1 < argc)
            tree = fs::weakly_canonical(fs::absolute(argv[++i])).string(); // its rows hold no links
        else if (arg == "--measure-setup" && i + 1 < argc)
            return MeasureSetup(backend, fs::absolute(argv[++i]).string());
        else if (arg[0] != '-' && work.empty())
            work = fs::absolute(arg).string();
        else {
            std::fprintf(stderr, "usage: lumidex-bench-live [--backend fanotify|inotify] [--tree DIR] [--cli PATH] WORK\n");
            return 2;
        }
    }
    if (work.empty()) {
        std::fprintf(stderr, "usage: lumidex-bench-live [--backend fanotify|inotify] [--tree DIR] [--cli PATH] WORK\n");
        return 2;
    }
    const std::string changes = work + "/changes", database = work + "/Lumidex.db";
    fs::create_directories(changes);

    std::vector<std::string> roots{changes};
    if (!tree.empty())
        roots.insert(roots.begin(), tree);
    if (const Status indexed = IndexRootsInto(roots, database); !indexed) {
        std::fprintf(stderr, "lumidex-bench-live: indexing failed: %s\n", indexed.Reason().c_str());
        return 1;
    }

    // The set-up is measured in a process of its own, so that what the
    // indexing above allocated and freed does not blur its memory.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        execl("/proc/self/exe", "lumidex-bench-live", "--backend", backend.c_str(), "--measure-setup", work.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int childStatus = 0;
    if (child < 0 || waitpid(child, &childStatus, 0) != child || !WIFEXITED(childStatus) ||
        WEXITSTATUS(childStatus) != 0) {
        std::fprintf(stderr, "lumidex-bench-live: the set-up could not be measured\n");
        return 1;
    }

    BatchCounter batches;
    LiveIndex live(database, OpenWatcher(backend), changes, &batches);
    if (!StartWatching(live))
        return 1;

    // Single changes, one at a time: each is searched for until it shows.
    std::vector<double> latencies;
    for (int i = 0; i < 200; ++i) {
        const std::string stem = "single" + std::to_string(i / 3);
        const std::string name = changes + "/" + stem;
        const auto start = Clock::now();
        Clock::time_point done;
        if (i % 3 == 0) {
            std::ofstream(name + ".txt") << "content";
            done = WaitForCli(cli, database, stem + ".txt", name + ".txt", 1);
        } else if (i % 3 == 1) {
            fs::rename(name + ".txt", name + ".renamed");
            done = WaitForCli(cli, database, stem + ".renamed", name + ".renamed", 1);
        } else {
            fs::remove(name + ".renamed");
            done = WaitForCli(cli, database, stem + ".renamed", name + ".renamed", 0);
        }
        latencies.push_back(MillisecondsBetween(start, done));
    }
    std::sort(latencies.begin(), latencies.end());
    std::printf("single\t%s\tp50 %.1f ms\tp99 %.1f ms\tmax %.1f ms\n", backend.c_str(), latencies[100],
                latencies[197], latencies.back());

    // A burst of 100,000 new files in one folder.
    const std::string burst = changes + "/burst";
    fs::create_directory(burst);
    WaitForCli(cli, database, "burst", burst, 1);
    const auto burstStart = Clock::now();
    for (int i = 0; i < 100000; ++i)
        Touch(burst + "/file" + std::to_string(i) + ".dat");
    const auto burstLast = Clock::now();
    const auto burstDone = WaitForCli(cli, database, "file*.dat", burst + "/", 100000);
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
    WaitForCli(cli, database, "f_.txt", moved + "/", 9000);
    const auto renameStart = Clock::now();
    fs::rename(moved, renamed);
    WaitForCli(cli, database, "f_.txt", renamed + "/", 9000);
    WaitForCli(cli, database, "sub", renamed + "/", 1000);
    const auto renameDone = WaitForCli(cli, database, "part", renamed + "/", 20);
    std::printf("rename\t%s\t%.0f ms\n", backend.c_str(), MillisecondsBetween(renameStart, renameDone));

    // One search as the command line makes it, the overlay in use or just folded.
    std::vector<double> searches;
    for (int i = 0; i < 20; ++i) {
        const auto start = Clock::now();
        CliCount(cli, database, "single1", changes);
        searches.push_back(MillisecondsBetween(start, Clock::now()));
    }
    std::sort(searches.begin(), searches.end());
    std::printf("search\t%s\tp50 %.1f ms\tmax %.1f ms\n", backend.c_str(), searches[10], searches.back());

    live.RequestStop();
    live.Join();
    fs::remove_all(changes);
    return 0;
}
