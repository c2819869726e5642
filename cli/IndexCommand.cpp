#include "cli/IndexCommand.h"

#include "cli/Diagnostics.h"
#include "cli/ProgressLine.h"
#include "cli/SignalStop.h"
#include "index/DataLocations.h"
#include "index/IndexSettings.h"
#include "index/InstallIndex.h"
#include "platform/DriveList.h"
#include "platform/Exclusions.h"
#include "platform/Paths.h"
#include "run/CIndexingThread.h"
#include "run/IndexingListener.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitSignalBase = 128;

// Receives the run's reports on the run's own thread; the run waits for each.
class CliIndexListener final : public IndexingListener {
public:
    CliIndexListener(std::string target, ProgressLine* progress)
        : m_target(std::move(target)), m_progress(progress)
    {
    }

    void OnIndexProgress(const std::string& text, int) override
    {
        if (m_progress)
            m_progress->Update(text);
    }

    void OnIndexDone(const std::string& databasePath, int fileCount) override
    {
        ClearProgress();
        if (Status installed = InstallIndex(databasePath, m_target); !installed) {
            // The old index is untouched; a scratch file nobody will use goes.
            unlink(databasePath.c_str());
            m_failure = "Error updating database: " + installed.Reason();
            return;
        }
        m_fileCount = fileCount;
    }

    void OnIndexWithoutImage(const std::string& reason) override { m_imageFailure = reason; }

    void OnIndexFailed(const std::string& reason) override
    {
        ClearProgress();
        m_failure = "indexing failed: " + reason;
    }

    void ClearProgress()
    {
        if (m_progress)
            m_progress->Clear();
    }

    const std::optional<int>& FileCount() const { return m_fileCount; }
    const std::string& Failure() const { return m_failure; }
    // Why the index went in place without its search image; empty when it has one.
    const std::string& ImageFailure() const { return m_imageFailure; }

private:
    std::string m_target;
    ProgressLine* m_progress;
    std::optional<int> m_fileCount;
    std::string m_failure;
    std::string m_imageFailure;
};

// The folders of --root as absolute paths without links, so that the index
// holds paths that open from anywhere; exact repeats are walked once.
bool ResolveRoots(const std::vector<std::string>& given, std::vector<std::string>& roots)
{
    for (const std::string& root : given) {
        std::unique_ptr<char, decltype(&std::free)> resolved(realpath(root.c_str(), nullptr), &std::free);
        if (!resolved) {
            PrintError("cannot index '" + root + "': " + std::strerror(errno));
            return false;
        }
        struct stat st;
        if (stat(resolved.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            PrintError("cannot index '" + root + "': " + std::strerror(ENOTDIR));
            return false;
        }
        if (std::find(roots.begin(), roots.end(), resolved.get()) == roots.end())
            roots.emplace_back(resolved.get());
    }
    return true;
}

// Where the new index goes; says why when there is no such place. Found out
// before the walk, which can take minutes, rather than after it.
std::string TargetPath(const CommandLine& line)
{
    if (line.databasePath.empty()) {
        std::string path = GetDatabasePath(true);
        if (path.empty())
            PrintError("cannot create the data folder '" + GetDataFolder(false) + "'");
        return path;
    }
    const std::string& path = line.databasePath;
    const std::string folder = FolderOf(path);
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        PrintError("cannot write '" + path + "': " + std::strerror(errno));
        return {};
    }
    return path;
}

// What the run covers: the settings file's scope for Lumidex's own index
// (or with --settings), nothing of it for a --db index of the user's own;
// --root replaces the folders for this run, --exclude adds to what is left
// out (a value with a '/' is a folder, any other a name pattern).
IndexScope ScopeOfRun(const CommandLine& line, const std::vector<std::string>& roots)
{
    IndexScope scope;
    if (line.databasePath.empty() || line.useSettings) {
        IndexSettings settings = IndexSettings::Load(IndexSettings::FilePath());
        for (const std::string& problem : settings.problems)
            PrintError("settings: " + problem);
        scope = std::move(settings.scope);
    }
    if (!roots.empty()) {
        scope.folders = roots;
        scope.extraFolders.clear();
    }
    for (const std::string& value : line.excluded)
        (value.find('/') != std::string::npos ? scope.excludedFolders : scope.excludedNames).push_back(value);
    return scope;
}

} // namespace

int RunIndex(const CommandLine& line)
{
    std::vector<std::string> roots;
    if (!ResolveRoots(line.roots, roots))
        return kExitFailed;
    const std::string target = TargetPath(line);
    if (target.empty())
        return kExitFailed;

    std::optional<ProgressLine> progress;
    if (isatty(STDERR_FILENO))
        progress.emplace(STDERR_FILENO);
    CliIndexListener listener(target, progress ? &*progress : nullptr);

    const IndexScope scope = ScopeOfRun(line, roots);
    // Folders named with --root must be read whole; those of the settings
    // may be a disk that is not plugged in.
    std::unique_ptr<DriveList> drives =
        roots.empty() ? ScopeDriveList(scope, MountTableDriveList()) : FixedRootList(roots);
    // The scratch file beside the index it replaces: the swap is then a
    // rename, and the scratch file is as private as the index's folder.
    CIndexingThread run(listener, std::move(drives), target, Exclusions(scope.excludedFolders, scope.excludedNames));
    int signal = 0;
    {
        // Without a thread to watch for them, Ctrl-C and the like end the
        // program as they would any other: the run goes on all the same.
        const SignalStop stop([&run] { run.RequestStop(); });
        run.IndexAllDrives();
        signal = stop.Signal();
    }
    listener.ClearProgress();

    if (listener.FileCount()) {
        // The new index is in place whatever becomes of this message: the
        // exit status says so, and standard error when standard output fails.
        const int printed = std::printf("Lumidex completed indexing. %d files found.\n", *listener.FileCount());
        if (printed < 0 || std::fflush(stdout) != 0)
            PrintError("the index was put in place (" + std::to_string(*listener.FileCount()) +
                       " files found), but standard output failed: " + std::strerror(errno));
        // Still a success: the index is whole and answers every search, only
        // more slowly until an image is made from it.
        if (!listener.ImageFailure().empty())
            PrintError("warning: the index was put in place without its search image (" + listener.ImageFailure() +
                       "); searches read the index itself until Lumidex makes a new image");
        return kExitDone;
    }
    if (!listener.Failure().empty()) {
        PrintError(listener.Failure());
        return kExitFailed;
    }
    if (signal != 0) {
        PrintError("indexing stopped; the index was left as it was");
        return kExitSignalBase + signal;
    }
    PrintError("indexing ended without a new index; the index was left as it was");
    return kExitFailed;
}
