#include "indexer/CIndexingThread.h"

#include "index/DataLocations.h"
#include "index/IndexFiles.h"
#include "index/IndexHeader.h"
#include "index/InstallIndex.h"
#include "index/ScratchFile.h"
#include "indexer/FileTime.h"
#include "indexer/PathLimit.h"
#include "indexer/RowWriter.h"
#include "platform/ThreadPriority.h"
#include "search/ImageKeeper.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>

namespace {

// What the walk asks of every entry it stats: enough to tell a folder, and a
// file's size and last-write time.
constexpr unsigned kStatMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_MTIME;

dev_t Device(const struct statx& status) { return makedev(status.stx_dev_major, status.stx_dev_minor); }

// How many folder descriptors a run holds at most, the walk's and those
// handed to the writer together: a share of the process's limit, so that a
// tree deeper than the limit is still walked and the index's own files can
// always be opened. Should the process still run out, the run fails.
std::size_t FdBudget()
{
    constexpr rlim_t kMost = 256;
    constexpr rlim_t kLeast = 8;
    constexpr rlim_t kSpare = 2; // for the database engine, should it want one more
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur / 4 >= kMost)
        return kMost;
    // Under a low limit, what is free of it counts: the index's own files and
    // whatever the process had open before are already taken.
    rlim_t used = 0;
    for (rlim_t fd = 0; fd < limit.rlim_cur; ++fd)
        used += fcntl(static_cast<int>(fd), F_GETFD) != -1;
    const rlim_t free = limit.rlim_cur > used + kSpare ? limit.rlim_cur - used - kSpare : 0;
    return static_cast<std::size_t>(std::min(std::clamp(limit.rlim_cur / 4, kLeast, kMost), free));
}

// Fewer than this and the walk could not come back to a folder it let go:
// the root, a folder being opened again and the one below it.
constexpr std::size_t kLeastFolders = 3;

std::string WriteError(const IndexDatabase& db)
{
    return "Cannot write the new index: " + db.LastError().Reason();
}

std::string FolderOf(const std::string& path)
{
    const std::string::size_type slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

} // namespace

CIndexingThread::CIndexingThread(IndexingListener& listener, std::unique_ptr<DriveList> drives,
                                 std::string indexPath, Exclusions excluded)
    : m_listener(listener), m_drives(std::move(drives)), m_indexPath(std::move(indexPath)),
      m_asked(std::move(excluded))
{
}

CIndexingThread::~CIndexingThread()
{
    RequestStop();
    Join();
}

bool CIndexingThread::Start(std::chrono::milliseconds pause)
{
    if (m_thread.joinable() || StopRequested())
        return false;
    m_lowPriority = true;
    m_finished = false;
    try {
        m_thread = std::thread(&CIndexingThread::Run, this, pause);
    } catch (const std::system_error&) {
        m_finished = true;
        return false;
    }
    return true;
}

void CIndexingThread::RequestStop()
{
    {
        std::lock_guard lock(m_pauseMutex);
        m_stopRequested = true;
    }
    m_pauseEnded.notify_all();
}

void CIndexingThread::SetPaused(bool paused)
{
    {
        std::lock_guard lock(m_pauseMutex);
        m_paused = paused;
    }
    m_pauseEnded.notify_all();
}

void CIndexingThread::WaitWhilePaused()
{
    if (!m_paused.load(std::memory_order_relaxed))
        return;
    std::unique_lock lock(m_pauseMutex);
    m_held = true;
    m_pauseEnded.wait(lock, [&] { return !m_paused.load() || StopRequested(); });
    m_held = false;
}

void CIndexingThread::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void CIndexingThread::Run(std::chrono::milliseconds pause)
{
    LowerThreadPriority();
    bool stopped = false;
    {
        std::unique_lock lock(m_pauseMutex);
        stopped = m_pauseEnded.wait_for(lock, pause, [&] { return StopRequested(); });
    }
    if (!stopped)
        IndexAllDrives();
    m_finished = true;
}

bool CIndexingThread::ShouldStop() const
{
    return StopRequested() || !m_failure.empty() || (m_writer && m_writer->Failed());
}

void CIndexingThread::Fail(const std::string& what, int error)
{
    if (m_failure.empty())
        m_failure = what + ": " + std::strerror(error);
}

void CIndexingThread::NotEntered(const char* action, int error)
{
    if (!IsAboutTheEntry(error))
        Fail(std::string("Cannot ") + action + " the folder " + m_path, error);
}

void CIndexingThread::IndexAllDrives()
{
    errno = 0;
    const std::string index = m_indexPath.empty() ? GetDatabasePath(true) : m_indexPath;
    const std::string folder = FolderOf(index);
    ScratchFile scratch;
    std::string reason;
    bool built = false;
    if (index.empty()) {
        reason = std::string("Cannot create the data folder ") + GetDataFolder(false) + ": " +
                 (errno ? std::strerror(errno) : "there is no home folder");
    } else {
        NoteOwnFolder(folder, index);
        SweepScratchFiles(folder);
        if (!scratch.Create(folder))
            reason = "Cannot create a scratch file for the new index in " + folder + ": " + std::strerror(errno);
        else
            built = BuildIndex(scratch.Path(), index, reason);
    }

    // Whatever happened, nothing of the run stays open.
    m_writer.reset();
    m_db.reset();
    m_image.reset();
    m_folders.clear();

    // The listener puts a finished index in place while the run still holds
    // it; whatever is left at the scratch path afterwards (a failed swap, a
    // stopped or failed run) goes with `scratch`.
    if (StopRequested())
        return;
    if (built) {
        m_listener.OnIndexDone(scratch.Path(), m_fileCount);
    } else {
        scratch.Remove();
        m_listener.OnIndexFailed(reason);
    }
}

bool CIndexingThread::BuildIndex(const std::string& path, const std::string& replaced, std::string& reason)
{
    m_db = std::make_unique<IndexDatabase>();
    errno = 0;
    if (!m_db->Open(path)) {
        reason = "Cannot open the new index " + path + ": " + std::strerror(errno ? errno : EIO);
        return false;
    }
    m_db->UseScratchSettings();
    if (!m_db->Execute("BEGIN TRANSACTION")) {
        reason = WriteError(*m_db);
        return false;
    }

    std::vector<std::string> roots;
    if (!m_drives->FixedDrives(roots, reason))
        return false;
    m_excluded = m_asked.ForRoots(roots);

    m_fileCount = 0;
    m_failure.clear();
    m_rootsMustBeReadable = m_drives->RootsMustBeReadable();
    const std::size_t budget = FdBudget();
    if (budget < kLeastFolders) {
        reason = std::string("Cannot walk the folders: ") + std::strerror(EMFILE);
        return false;
    }
    const std::size_t writerShare = budget / 4;
    m_fdBudget = budget - writerShare;
    m_image = std::make_unique<SearchImageBuilder>();
    // A run most often makes the index it replaces again, a little changed.
    // The room is a help, not a need: without it the arrays grow as rows come.
    if (const auto previous = SearchImage::Open(ImagePathOf(replaced))) {
        try {
            m_image->ReserveLike(**previous);
        } catch (const std::bad_alloc&) {
        }
    }
    m_writer = std::make_unique<RowWriter>(*m_db, m_lowPriority, writerShare, m_image.get());
    for (const std::string& root : roots) {
        if (ShouldStop())
            break;
        IndexFolder(root, 0);
    }
    if (StopRequested() || !m_failure.empty()) {
        m_writer->Abandon();
        reason = m_failure;
        return false;
    }
    if (!m_writer->Finish(reason))
        return false;
    m_writer.reset();

    // The stamp that ties the index to its image, in the file's header.
    const std::uint32_t stamp = NewStamp();
    if (!WriteStamp(m_db->Handle(), stamp) || !m_db->Execute("COMMIT")) {
        reason = WriteError(*m_db);
        return false;
    }
    if (!m_db->Close()) {
        reason = "Cannot close the new index " + path;
        return false;
    }
    // The index's pages go to the disk while its image is made, so that
    // installing it has little left to wait for; the thread is joined as
    // the run returns.
    std::jthread flush;
    try {
        flush = std::jthread([path] { FlushFile(path); });
    } catch (const std::system_error&) {
        // Installing it flushes it all the same.
    }
    WriteImage(path, stamp);
    return true;
}

void CIndexingThread::WriteImage(const std::string& path, std::uint32_t stamp)
{
    // The index is the record and is complete without its image: an image
    // that cannot be written is left out, its listener told, and an image
    // is made again from the table.
    image_format::Binding binding{};
    binding.stamp = stamp;
    Status written = Error("not written");
    if (const auto counter = ReadChangeCounter(path)) {
        binding.changeCounter = *counter;
        ImageKeeper keeper(path);
        written = keeper.WriteImage(*m_image, binding);
    } else {
        written = counter.Failure();
    }
    m_image.reset(); // its memory goes before the listener installs the index
    if (!written && !StopRequested())
        m_listener.OnIndexWithoutImage(written.Reason());
}

void CIndexingThread::IndexFolder(std::string path, std::int64_t parent)
{
    m_path = std::move(path);

    // A root is the one folder opened by its path, and may be a link (a
    // mount path never is; a folder given on the command line may be).
    UniqueFd fd(open(m_path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    struct statx status;
    const bool stated = fd.IsOpen() && statx(fd.Get(), "", AT_EMPTY_PATH, kStatMask, &status) == 0;
    const int error = errno;
    const std::int64_t id = m_writer->Add(parent, m_path, 0, FILETYPE_FOLDER, stated ? FileTimeOf(status.stx_mtime) : 0);
    if (!stated) {
        // A folder the user named must be read whole; a disk the user may
        // not read keeps its row without children, as any such folder.
        if (m_rootsMustBeReadable)
            Fail("Cannot read the folder " + m_path, error);
        else
            NotEntered("open", error);
        return;
    }

    m_depth = 0;
    m_openFolders = 0;
    m_shallowestOpen = 1;
    Enter(id, 0, std::move(fd), status);
    while (m_depth > 0 && !ShouldStop()) {
        WaitWhilePaused();
        DirectoryListing::Entry entry;
        if (m_folders[m_depth - 1].entries.Next(entry))
            WalkEntry(entry);
        else
            Leave();
    }
    while (m_depth > 0)
        Leave();
}

void CIndexingThread::NoteOwnFolder(const std::string& folder, const std::string& index)
{
    struct stat status;
    m_own = OwnFolder();
    if (stat(folder.c_str(), &status) != 0)
        return;
    m_own.known = true;
    m_own.device = status.st_dev;
    m_own.inode = status.st_ino;
    m_own.indexName = BaseName(index);
    const std::string timings = GetTimingsPath();
    struct stat dataFolder;
    if (!timings.empty() && stat(FolderOf(timings).c_str(), &dataFolder) == 0 && dataFolder.st_dev == status.st_dev &&
        dataFolder.st_ino == status.st_ino)
        m_own.timingsName = BaseName(timings);
}

bool CIndexingThread::IsOwnFile(std::string_view name) const
{
    const Folder& folder = m_folders[m_depth - 1];
    return m_own.known && folder.inode == m_own.inode && folder.device == m_own.device &&
           (IsOwnFileName(m_own.indexName, name) || (!m_own.timingsName.empty() && name == m_own.timingsName));
}

void CIndexingThread::WalkEntry(const DirectoryListing::Entry& entry)
{
    // Not even counted: to the user they are not there.
    const std::string_view name(entry.name, entry.nameLength);
    if (IsOwnFile(name) || m_excluded.SkipsName(name))
        return;
    ++m_fileCount;

    // A file needs its size and time, which the writer asks for when it has
    // the time to spare. An entry of unknown type needs telling apart first;
    // a folder listed as one needs nothing yet.
    const bool knownFile = entry.type != DT_DIR && entry.type != DT_UNKNOWN;
    if (knownFile && m_writer->WantsStats()) {
        const int dirFd = CurrentFd();
        if (dirFd >= 0) {
            m_folders[m_depth - 1].fdShared = true;
            const std::string_view name(entry.name, entry.nameLength);
            m_writer->AddUnstated(m_folders[m_depth - 1].id, name, GetFileType(name), dirFd);
            return;
        }
    }

    struct statx status;
    bool known = false;
    if (entry.type != DT_DIR) {
        const int dirFd = CurrentFd();
        known = dirFd >= 0 && StatEntryAt(dirFd, entry.name, kStatMask, status);
        // An entry that cannot be told apart might be a folder and its contents.
        if (const int error = errno; !known && dirFd >= 0 && entry.type == DT_UNKNOWN && !IsAboutTheEntry(error))
            Fail("Cannot read the folder " + m_path, error);
    }
    const bool isFolder = entry.type == DT_DIR || (entry.type == DT_UNKNOWN && known && S_ISDIR(status.stx_mode));
    if (isFolder)
        IndexSubfolder(entry, known ? &status : nullptr);
    else
        IndexFile(entry, known ? &status : nullptr);
}

void CIndexingThread::IndexFile(const DirectoryListing::Entry& entry, const struct statx* status)
{
    // An entry that vanished since it was listed is still recorded, as found.
    const std::string_view name(entry.name, entry.nameLength);
    m_writer->Add(m_folders[m_depth - 1].id, name, status ? static_cast<std::int64_t>(status->stx_size) : 0,
                  GetFileType(name, status ? status->stx_mode : 0u), status ? FileTimeOf(status->stx_mtime) : 0);
}

void CIndexingThread::IndexSubfolder(const DirectoryListing::Entry& entry, const struct statx* known)
{
    const Folder& parent = m_folders[m_depth - 1];
    const std::int64_t parentId = parent.id;
    const dev_t parentDevice = parent.device;
    const std::size_t parentLength = m_path.size();
    if (m_path.back() != '/')
        m_path += '/';
    const std::size_t nameOffset = m_path.size();
    m_path.append(entry.name, entry.nameLength);
    // An excluded folder, or a root of the run met on the way down: the
    // latter has rows of its own, under no parent.
    if (m_excluded.SkipsFolder(m_path)) {
        --m_fileCount;
        m_path.resize(parentLength);
        return;
    }
    ReportProgress(std::string_view(entry.name, entry.nameLength));

    // Its status first, for the row's time: a folder's own time changes
    // whenever an entry is added, removed or renamed in it.
    const bool withinLimit = m_path.size() <= kMaxPathBytes;
    const int dirFd = withinLimit ? CurrentFd() : -1;
    struct statx status;
    const bool stated =
        known ? (status = *known, true) : dirFd >= 0 && StatEntryAt(dirFd, entry.name, kStatMask, status);
    const int statError = errno;
    const std::int64_t id =
        m_writer->Add(parentId, m_path, 0, FILETYPE_FOLDER, stated ? FileTimeOf(status.stx_mtime) : 0);

    if (withinLimit) {
        if (dirFd >= 0 && !stated)
            NotEntered("read", statError);
        if (dirFd >= 0 && stated && CanEnter(status, parentDevice)) {
            UniqueFd fd = OpenFolderAt(dirFd, entry.name);
            if (fd.IsOpen()) {
                Enter(id, nameOffset, std::move(fd), status);
                return;
            }
            NotEntered("open", errno);
        }
    }
    // Not entered (unreadable, another file system, a cycle, gone, a path
    // too long): the folder keeps its row, without children.
    m_path.resize(parentLength);
}

bool CIndexingThread::CanEnter(const struct statx& status, dev_t parentDevice) const
{
    if (!S_ISDIR(status.stx_mode))
        return false; // replaced by something else since it was listed
    // A mount point shows another file system: that one is walked as a drive
    // of its own when it is a fixed one, else not at all.
    return !IsMountRoot(status, parentDevice) && !IsAncestor(Device(status), status.stx_ino);
}

bool CIndexingThread::IsAncestor(dev_t device, ino_t inode) const
{
    return std::any_of(m_folders.begin(), m_folders.begin() + static_cast<std::ptrdiff_t>(m_depth),
                       [&](const Folder& folder) { return folder.device == device && folder.inode == inode; });
}

void CIndexingThread::Enter(std::int64_t id, std::size_t nameOffset, UniqueFd fd, const struct statx& status)
{
    if (m_depth == m_folders.size())
        m_folders.emplace_back();
    if (m_depth > 0)
        m_shallowestOpen = std::min(m_shallowestOpen, m_depth);
    Folder& folder = m_folders[m_depth];
    // A folder that went while it was listed keeps what was read of it.
    if (!folder.entries.Read(fd.Get()))
        NotEntered("list", errno);
    folder.fd = std::move(fd);
    folder.fdShared = false;
    folder.id = id;
    folder.pathLength = m_path.size();
    folder.nameOffset = nameOffset;
    folder.device = Device(status);
    folder.inode = status.stx_ino;
    ++m_depth;
    ++m_openFolders;
    KeepWithinFdBudget();
}

void CIndexingThread::Leave()
{
    Folder& folder = m_folders[--m_depth];
    ReleaseFd(folder);
    folder.entries.Clear();
    m_path.resize(m_depth > 0 ? m_folders[m_depth - 1].pathLength : 0);
}

void CIndexingThread::KeepWithinFdBudget()
{
    // The shallowest go first: the walk comes back to them last. The root
    // and the deepest folder stay open.
    for (; m_openFolders > m_fdBudget && m_shallowestOpen + 1 < m_depth; ++m_shallowestOpen)
        ReleaseFd(m_folders[m_shallowestOpen]);
}

void CIndexingThread::ReleaseFd(Folder& folder)
{
    if (!folder.fd.IsOpen())
        return;
    if (folder.fdShared)
        m_writer->CloseFolder(std::move(folder.fd));
    else
        folder.fd.Reset();
    folder.fdShared = false;
    --m_openFolders;
}

int CIndexingThread::CurrentFd()
{
    Folder& deepest = m_folders[m_depth - 1];
    if (deepest.fd.IsOpen())
        return deepest.fd.Get();

    // Open the folders again by name, one level at a time from the deepest
    // one still open (the root always is), so that no path grows too long.
    std::size_t level = m_depth - 1;
    while (!m_folders[level - 1].fd.IsOpen())
        --level;
    for (; level < m_depth; ++level) {
        Folder& folder = m_folders[level];
        const std::string name = m_path.substr(folder.nameOffset, folder.pathLength - folder.nameOffset);
        UniqueFd fd = OpenFolderAt(m_folders[level - 1].fd.Get(), name.c_str());
        struct statx status;
        int error = fd.IsOpen() ? 0 : errno;
        if (fd.IsOpen() && statx(fd.Get(), "", AT_EMPTY_PATH, STATX_INO, &status) != 0)
            error = errno;
        if (error != 0 || Device(status) != folder.device || status.stx_ino != folder.inode) {
            // Moved or replaced since it was listed: the rest of it is out of
            // reach. Out of descriptors or memory: the run cannot go on.
            if (error != 0)
                NotEntered("open", error);
            deepest.entries.Clear();
            return -1;
        }
        folder.fd = std::move(fd);
        ++m_openFolders;
        m_shallowestOpen = std::min(m_shallowestOpen, level);
        KeepWithinFdBudget();
    }
    return deepest.fd.Get();
}

void CIndexingThread::ReportProgress(std::string_view name)
{
    if (StopRequested())
        return;
    char count[16];
    const auto end = std::to_chars(count, count + sizeof count, m_fileCount).ptr;
    m_progressText.clear();
    m_progressText += '(';
    m_progressText.append(count, end);
    m_progressText += " files) ";
    m_progressText += name;
    m_listener.OnIndexProgress(m_progressText, m_fileCount);
}
