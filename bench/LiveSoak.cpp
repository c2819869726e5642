// lumidex-soak-live: many seeded runs of random changes to a small tree kept
// up to date by the live index, each compared with a fresh indexing run of
// the same tree. Not a test: a run takes seconds and its value is in the
// number of runs (bench/soak runs 50 seeds through both back-ends).
//
//   lumidex-soak-live [--backend fanotify|inotify] [--seed S] [--changes N] [--verbose] WORK
//
// Builds WORK/root, indexes it, starts keeping the index up to date with the
// sweep held off, and makes N changes (default 2,000) picked by the seed:
// files created, written, truncated, renamed over others, hard-linked and
// written through the other link, folders made, moved, renamed, closed
// (chmod 000) and opened again, files and folders moved out of the tree and
// back. Then two checks, each against a fresh run of the tree:
//   events  once every change has been applied, with the sweep held off; the
//           size and time of a file with more than one link are left out (a
//           write through the other link is reported in that link's folder)
//   swept   after a restart with a short sweep round, once a round has ended
// and prints one tab-separated line:
//   seed  backend  changes  events-differences  swept-differences  full-rescans  seconds
// followed by the first differences, if any. Exits 1 when there were any.
// Paths are printed relative to WORK (root/d0/s0/f.txt), so that a log says
// nothing of where the run was made. Run as root, it works as nobody, so that
// a closed folder is really closed.

#include "TreeIndexing.h"
#include "index/IndexRow.h"
#include "index/Schema.h"
#include "indexer/FileType.h"
#include "live/LiveIndex.h"
#include "live/LiveSweep.h"
#include "platform/FanotifyWatcher.h"
#include "platform/InotifyWatcher.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// `prefix` and a number after it. Appended: GCC 12 at -O3 warns of an
// overlap that is not there in a literal put before a temporary string.
std::string Numbered(std::string_view prefix, long long number)
{
    std::string made(prefix);
    made += std::to_string(number);
    return made;
}

constexpr auto kDeadline = std::chrono::seconds(120);

bool IndexTree(const std::string& root, const std::string& database)
{
    fs::remove(database);
    const Status indexed = IndexRootsInto({root}, database);
    if (!indexed)
        std::fprintf(stderr, "lumidex-soak-live: indexing failed: %s\n", indexed.Reason().c_str());
    return static_cast<bool>(indexed);
}

// `path` as printed: relative to the run's folder `work` when inside it.
std::string Shown(const std::string& path, const std::string& work)
{
    const std::string prefix = work + "/";
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

std::vector<IndexRow> ReadRows(const std::string& database)
{
    std::vector<IndexRow> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* stmt = nullptr;
        const std::string select = std::string("SELECT ") + schema::kRowColumns + " FROM files";
        if (sqlite3_prepare_v2(db, select.c_str(), -1, &stmt, nullptr) == SQLITE_OK)
            while (sqlite3_step(stmt) == SQLITE_ROW)
                ReadRow(stmt, rows.emplace_back());
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
}

// Each row as a line: kind and path (relative to `work`), and for a file its
// type, size and time (the latter two left out for a file of many links when
// `skipLinked`).
std::set<std::string> Describe(const std::vector<IndexRow>& rows, bool skipLinked, const std::string& work)
{
    std::map<std::int64_t, const IndexRow*> byId;
    for (const IndexRow& row : rows)
        byId[row.id] = &row;
    std::set<std::string> lines;
    for (const IndexRow& row : rows) {
        std::string path = row.name;
        if (row.parent != 0 && row.type != FILETYPE_FOLDER) {
            const auto parent = byId.find(row.parent);
            if (parent == byId.end()) {
                lines.insert("orphan " + Shown(row.name, work));
                continue;
            }
            path = parent->second->name + "/" + row.name;
        }
        if (row.type == FILETYPE_FOLDER) {
            lines.insert("folder " + Shown(path, work));
            continue;
        }
        struct stat status {};
        const bool linked = skipLinked && lstat(path.c_str(), &status) == 0 && status.st_nlink > 1;
        lines.insert("file " + Shown(path, work) + " type " + std::to_string(row.type) +
                     (linked ? std::string(" (linked)")
                             : " size " + std::to_string(row.size) + " time " + std::to_string(row.mdate)));
    }
    if (lines.size() != rows.size())
        lines.insert("(rows repeat)");
    return lines;
}

// The lines that differ between the live index and a fresh run.
std::vector<std::string> Differences(const std::string& database, const std::string& root, const std::string& work,
                                     bool skipLinked)
{
    const std::string fresh = work + "/fresh.db";
    if (!IndexTree(root, fresh))
        return {"the fresh run failed"};
    const auto live = Describe(ReadRows(database), skipLinked, work),
               expected = Describe(ReadRows(fresh), skipLinked, work);
    std::vector<std::string> differences;
    for (const auto& line : expected)
        if (!live.count(line))
            differences.push_back("missing " + line);
    for (const auto& line : live)
        if (!expected.count(line))
            differences.push_back("extra   " + line);
    fs::remove(fresh);
    return differences;
}

bool HasRowNamed(const std::string& database, const std::string& name)
{
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM files WHERE filename = ?1", -1, &stmt, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(stmt, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            found = sqlite3_step(stmt) == SQLITE_ROW;
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return found;
}

bool WaitUntil(const std::function<bool()>& done)
{
    const auto deadline = Clock::now() + kDeadline;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Until every change made so far is applied: a marker made now in the root
// (always watched) is applied after all of them.
bool Settle(const std::string& database, const std::string& root)
{
    static int settles = 0;
    const std::string name = Numbered(".settle-", ++settles);
    std::ofstream(root + "/" + name) << "";
    if (!WaitUntil([&] { return HasRowNamed(database, name); }))
        return false;
    fs::remove(root + "/" + name);
    return WaitUntil([&] { return !HasRowNamed(database, name); });
}

std::unique_ptr<FolderWatcher> OpenWatcher(const std::string& backend)
{
    if (backend == "inotify")
        return InotifyWatcher::Open(0);
    return FanotifyWatcher::Open(0);
}

class Changer {
public:
    Changer(std::uint32_t seed, std::string work, std::string root, std::string outside)
        : m_random(seed), m_work(std::move(work)), m_root(std::move(root)), m_outside(std::move(outside))
    {
    }

    void MakeTree()
    {
        for (int i = 0; i < 16; ++i) {
            const fs::path folder = fs::path(m_root) / Numbered("d", i % 4) / Numbered("s", i);
            fs::create_directories(folder);
            std::ofstream(folder / "f.txt") << std::string(Pick(100), 'x');
        }
        fs::create_directories(m_outside);
    }

    // Each change as a line on stderr, its paths relative to the run's folder,
    // to follow a difference back to the changes that made it.
    bool verbose = false;

    void Step(int step)
    {
        m_step = step;
        std::vector<fs::path> folders{m_root}, files;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(m_root, fs::directory_options::skip_permission_denied, error);
             it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (error)
                break;
            if (it->is_symlink())
                continue;
            if (it->is_directory() && IsClosed(it->path())) {
                it.disable_recursion_pending();
                continue;
            }
            (it->is_directory() ? folders : files).push_back(it->path());
        }
        const fs::path folder = folders[Pick(folders.size())];
        const std::string name = Numbered("n", step) + kExtensions[Pick(6)];
        const auto anyFile = [&] { return files[Pick(files.size())]; };
        const auto anyFolder = [&] { return folders[1 + Pick(folders.size() - 1)]; };
        std::error_code ignored;
        switch (Pick(15)) {
        case 0: // a new file
        case 1:
            Log("create", folder / name);
            std::ofstream(folder / name) << std::string(Pick(100), 'x');
            break;
        case 2: { // a new folder, sometimes with a file in it at once
            const fs::path made = folder / Numbered("D", step);
            Log("mkdir", made);
            fs::create_directory(made, ignored);
            if (Pick(2) == 0) {
                Log("create", made / name);
                std::ofstream(made / name) << "x";
            }
            break;
        }
        case 3: // a file written again
            if (!files.empty()) {
                const fs::path file = anyFile();
                Log("append", file);
                std::ofstream(file, std::ios::app) << "more";
            }
            break;
        case 4: // a file or folder removed
            if (Pick(4) == 0 && folders.size() > 1) {
                const fs::path gone = anyFolder();
                Log("rmtree", gone);
                OpenBelow(gone);
                fs::remove_all(gone, ignored);
            } else if (!files.empty()) {
                const fs::path gone = anyFile();
                Log("rm", gone);
                fs::remove(gone, ignored);
            }
            break;
        case 5: // a file moved or renamed, sometimes over another
            if (!files.empty()) {
                const fs::path from = anyFile();
                const fs::path to = files.size() > 1 && Pick(3) == 0 ? anyFile() : folder / name;
                Log("mv", from, to);
                fs::rename(from, to, ignored);
            }
            break;
        case 6: { // a folder moved or renamed, never into itself, sometimes over an empty one
            if (folders.size() < 2)
                break;
            const fs::path moving = anyFolder();
            const fs::path target = folder / Numbered("R", step);
            if (Pick(4) == 0) {
                Log("mkdir", target);
                fs::create_directory(target, ignored);
            }
            if (target.string().rfind(moving.string() + "/", 0) != 0) {
                Log("mvdir", moving, target);
                fs::rename(moving, target, ignored);
            }
            break;
        }
        case 7: // a file's time set back
            if (!files.empty()) {
                const timespec times[2] = {{static_cast<time_t>(Pick(2000000000)), 0},
                                           {static_cast<time_t>(Pick(2000000000)), static_cast<long>(Pick(999999999))}};
                const fs::path file = anyFile();
                Log("touch", file);
                utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW);
            }
            break;
        case 8: // a file or folder out of the tree, or one back in
            if (Pick(2) == 0) {
                const bool folderOut = Pick(2) == 0 && folders.size() > 1;
                const fs::path leaving = folderOut ? anyFolder() : (files.empty() ? fs::path() : anyFile());
                const fs::path away = fs::path(m_outside) / Numbered("out", step);
                if (!leaving.empty()) {
                    Log("out", leaving, away);
                    fs::rename(leaving, away, ignored);
                }
            } else {
                std::vector<fs::path> away;
                for (const auto& entry : fs::directory_iterator(m_outside, ignored))
                    away.push_back(entry.path());
                if (away.empty() || Pick(3) == 0) {
                    Log("in", folder / name);
                    std::ofstream(fs::path(m_outside) / "incoming.txt") << "in";
                    fs::rename(fs::path(m_outside) / "incoming.txt", folder / name, ignored);
                } else {
                    const fs::path back = away[Pick(away.size())];
                    const fs::path target = folder / Numbered("B", step);
                    Log("back", back, target);
                    fs::rename(back, target, ignored);
                }
            }
            break;
        case 9: // truncated through its path
        case 10:
            if (!files.empty()) {
                const fs::path file = anyFile();
                Log("truncate", file);
                [[maybe_unused]] const int cut = truncate(file.c_str(), static_cast<off_t>(Pick(200)));
            }
            break;
        case 11: // a hard link in another folder, then a write through one of the two
            if (!files.empty()) {
                const fs::path original = anyFile();
                const fs::path link = folder / (Numbered("L", step) + ".txt");
                Log("link", original, link);
                fs::create_hard_link(original, link, ignored);
                const fs::path written = Pick(2) == 0 ? link : original;
                Log("append", written);
                std::ofstream(written, std::ios::app) << std::string(1 + Pick(50), 'y');
            }
            break;
        case 12: // a folder closed, or one closed opened again
            if (!m_closed.empty() && Pick(2) == 0) {
                const std::size_t which = Pick(m_closed.size());
                Log("open", m_closed[which]);
                chmod(m_closed[which].c_str(), 0755);
                m_closed.erase(m_closed.begin() + static_cast<std::ptrdiff_t>(which));
            } else if (folders.size() > 1) {
                const fs::path closing = anyFolder();
                Log("close", closing);
                if (chmod(closing.c_str(), 0) == 0)
                    m_closed.push_back(closing);
            }
            break;
        case 13: // a file made a program, or one no longer
            if (!files.empty()) {
                const fs::path file = anyFile();
                Log("chmod", file);
                chmod(file.c_str(), Pick(2) == 0 ? 0755 : 0644);
            }
            break;
        case 14: // a file renamed in its own folder with another extension
            if (!files.empty()) {
                const fs::path file = anyFile();
                Log("mv", file, file.parent_path() / name);
                fs::rename(file, file.parent_path() / name, ignored);
            }
            break;
        }
    }

    // Opens every closed folder again, so that the tree can be removed.
    void OpenAll()
    {
        for (const auto& folder : m_closed)
            chmod(folder.c_str(), 0755);
        m_closed.clear();
    }

private:
    static constexpr const char* kExtensions[] = {".txt", ".jpg", ".mp3", ".zip", ".exe", ""};

    std::size_t Pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(m_random); }

    // Closed folders are told by their mode; one moved away keeps it, so the
    // list is only what to open again.
    static bool IsClosed(const fs::path& folder)
    {
        struct stat status {};
        return lstat(folder.c_str(), &status) == 0 && (status.st_mode & 0700) == 0;
    }

    void OpenBelow(const fs::path& folder)
    {
        chmod(folder.c_str(), 0755);
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error))
            if (it->is_directory() && !it->is_symlink())
                chmod(it->path().c_str(), 0755);
    }

    void Log(const char* what, const fs::path& from, const fs::path& to = {}) const
    {
        if (verbose)
            std::fprintf(stderr, "%d %s %s %s\n", m_step, what, from.lexically_relative(m_work).c_str(),
                         to.lexically_relative(m_work).c_str());
    }

    int m_step = 0;
    std::mt19937 m_random;
    fs::path m_work;
    std::string m_root, m_outside;
    std::vector<fs::path> m_closed;
};

void OpenEverything(const std::string& path)
{
    std::error_code error;
    chmod(path.c_str(), 0755);
    for (auto it = fs::recursive_directory_iterator(path, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->is_directory() && !it->is_symlink())
            chmod(it->path().c_str(), 0755);
}

void Print(const std::vector<std::string>& differences, const char* when)
{
    for (std::size_t i = 0; i < differences.size() && i < 20; ++i)
        std::printf("  %s: %s\n", when, differences[i].c_str());
}

} // namespace

int main(int argc, char** argv)
{
    std::string backend = "inotify", work;
    std::uint32_t seed = 1;
    int changeCount = 2000;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--backend" && i + 1 < argc)
            backend = argv[++i];
        else if (arg == "--seed" && i + 1 < argc)
            seed = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (arg == "--verbose")
            verbose = true;
        else if (arg == "--changes" && i + 1 < argc)
            changeCount = std::atoi(argv[++i]);
        else if (arg[0] != '-' && work.empty())
            work = fs::absolute(arg).string();
        else {
            std::fprintf(stderr, "usage: lumidex-soak-live [--backend fanotify|inotify] [--seed S] [--changes N] [--verbose] WORK\n");
            return 2;
        }
    }
    if (work.empty()) {
        std::fprintf(stderr, "usage: lumidex-soak-live [--backend fanotify|inotify] [--seed S] [--changes N] [--verbose] WORK\n");
        return 2;
    }
    fs::create_directories(work);
    if (geteuid() == 0) {
        constexpr uid_t kNobody = 65534;
        if (chown(work.c_str(), kNobody, kNobody) != 0 || setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 ||
            setuid(kNobody) != 0) {
            std::fprintf(stderr, "lumidex-soak-live: cannot work as nobody: %s\n", std::strerror(errno));
            return 1;
        }
    }
    const std::string root = work + "/root", outside = work + "/outside", database = work + "/Lumidex.db";
    OpenEverything(work);
    fs::remove_all(root);
    fs::remove_all(outside);

    const auto start = Clock::now();
    Changer changer(seed, work, root, outside);
    changer.verbose = verbose;
    changer.MakeTree();
    if (!IndexTree(root, database))
        return 1;

    std::size_t rescans = 0;
    std::vector<std::string> events, swept;
    {
        LiveIndex live(database, OpenWatcher(backend), root);
        live.SetSweepRound(std::chrono::hours(24)); // what events alone bring
        if (!live.Start() || !WaitUntil([&] { return live.IsWatching() || live.IsFinished(); }) || !live.IsWatching()) {
            std::fprintf(stderr, "lumidex-soak-live: %s\n", live.LastError().c_str());
            return 1;
        }
        for (int step = 0; step < changeCount; ++step)
            changer.Step(step);
        if (!Settle(database, root)) {
            std::fprintf(stderr, "lumidex-soak-live: never settled: %s\n", live.LastError().c_str());
            return 1;
        }
        events = Differences(database, root, work, true);
        rescans = live.FullRescans();
    }
    {
        LiveIndex live(database, OpenWatcher(backend), root);
        live.SetSweepRound(std::chrono::milliseconds(300));
        if (!live.Start() || !WaitUntil([&] { return live.IsWatching() || live.IsFinished(); }) || !live.IsWatching() ||
            !WaitUntil([&] { return live.SweepRounds() >= 1 + LiveSweep::kFileRounds; }) || !Settle(database, root)) {
            std::fprintf(stderr, "lumidex-soak-live: the sweep never ended a round: %s\n", live.LastError().c_str());
            return 1;
        }
        swept = Differences(database, root, work, false);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%u\t%s\t%d\t%zu\t%zu\t%zu\t%.1f\n", seed, backend.c_str(), changeCount, events.size(), swept.size(),
                rescans, seconds);
    Print(events, "events");
    Print(swept, "swept");
    changer.OpenAll();
    OpenEverything(work);
    fs::remove_all(root);
    fs::remove_all(outside);
    fs::remove(database);
    return events.empty() && swept.empty() ? 0 : 1;
}
