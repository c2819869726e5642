#include "run/CIndexingThread.h"

#include "image/ImageKeeper.h"
#include "index/DataLocations.h"
#include "index/IndexFiles.h"
#include "index/IndexHeader.h"
#include "index/InstallIndex.h"
#include "index/ScratchFile.h"
#include "indexer/FileTime.h"
#include "indexer/PathLimit.h"
#include "platform/FolderContents.h"
#include "platform/ThreadPriority.h"
#include "run/RowWriter.h"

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

// What the walk asks of a root it opens: enough to tell a mount and a
// cycle, and the folder's own last-write time.
constexpr unsigned kStatMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_MTIME;

dev_t Device(const struct statx& status) { return makedev(status.stx_dev_major, status.stx_dev_minor); }

// How many descriptors the process has left, at most `enough`: a reader
// holds up to two at once (a path too long for one call is opened in parts),
// the walk one for its root, and the database engine may want one more.
std::size_t FreeDescriptors(std::size_t enough)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= 4 * enough)
        return enough;
    std::size_t used = 0;
    for (rlim_t fd = 0; fd < limit.rlim_cur; ++fd)
        used += fcntl(static_cast<int>(fd), F_GETFD) != -1;
    return std::min<std::size_t>(enough, limit.rlim_cur > used ? limit.rlim_cur - used : 0);
}

// The walk's own descriptors (its root and a folder it reads itself) and the
// database engine's spare one.
constexpr std::size_t kWalkDescriptors = 3;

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
        const std::string path = GetTempDatabasePath(scratch, folder);
        if (path.empty())
            reason = "Cannot create a scratch file for the new index in " + folder + ": " + std::strerror(errno);
        else
            built = BuildIndex(path, index, reason);
    }

    // Whatever happened, nothing of the run stays open.
    m_writer.reset();
    m_db.reset();
    m_image.reset();
    m_levels.clear();
    m_readAhead.reset();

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
    const std::size_t free = FreeDescriptors(kWalkDescriptors + 2 * FolderReadAhead::ReadersWanted());
    if (free < kWalkDescriptors) {
        reason = std::string("Cannot walk the folders: ") + std::strerror(EMFILE);
        return false;
    }
    m_readAhead = std::make_unique<FolderReadAhead>(static_cast<unsigned>((free - kWalkDescriptors) / 2), m_lowPriority,
                                                    [this](FolderReadAhead::Folder& folder) { Plan(folder); });
    m_image = std::make_unique<SearchImageBuilder>();
    // A run most often makes the index it replaces again, a little changed.
    // The room is a help, not a need: without it the arrays grow as rows come.
    if (const auto previous = SearchImage::Open(ImagePathOf(replaced))) {
        try {
            m_image->ReserveLike(**previous);
        } catch (const std::bad_alloc&) {
        }
    }
    m_writer = std::make_unique<RowWriter>(*m_db, m_lowPriority, m_image.get());
    for (const std::string& root : roots) {
        if (ShouldStop())
            break;
        IndexFolder(root, 0);
    }
    m_levels.clear();
    m_readAhead.reset();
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

    auto place = std::make_shared<FolderReadAhead::Place>();
    place->path = m_path;
    place->rootLength = m_path.size();
    place->root = std::make_shared<const UniqueFd>(std::move(fd));
    place->device = Device(status);
    place->inode = status.stx_ino;
    m_depth = 0;
    std::unique_ptr<FolderReadAhead::Folder> folder = m_readAhead->ReadRoot(std::move(place));
    if (folder->failedTo)
        NotEntered(folder->failedTo, folder->error);
    if (folder->opened)
        Enter(id, std::move(folder));
    else
        m_readAhead->Recycle(std::move(folder));
    while (m_depth > 0 && !ShouldStop()) {
        WaitWhilePaused();
        Level& level = m_levels[m_depth - 1];
        if (level.next == level.folder->marks.size()) {
            Leave();
            continue;
        }
        const std::size_t index = level.next++;
        const auto step = static_cast<Step>(level.folder->marks[index]);
        if (step == Step::File)
            IndexFile(level, index);
        else if (step != Step::Pass)
            IndexSubfolder(level, index, step == Step::EnterFolder);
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

bool CIndexingThread::IsOwnFile(const FolderReadAhead::Place& place, std::string_view name) const
{
    return m_own.known && place.inode == m_own.inode && place.device == m_own.device &&
           (IsOwnFileName(m_own.indexName, name) || (!m_own.timingsName.empty() && name == m_own.timingsName));
}

void CIndexingThread::Plan(FolderReadAhead::Folder& folder) const
{
    const FolderReadAhead::Place& place = *folder.place;
    const FolderContents& contents = folder.contents;
    const auto cannot = [&](const char* action, const std::string& path, int error) {
        if (!IsAboutTheEntry(error) && folder.failure.empty())
            folder.failure = std::string("Cannot ") + action + " the folder " + path + ": " + std::strerror(error);
    };
    const auto isAncestor = [&](const EntryStatus& status) {
        for (const FolderReadAhead::Place* up = &place; up; up = up->parent.get())
            if (up->device == status.device && up->inode == status.inode)
                return true;
        return false;
    };
    folder.marks.assign(contents.Count(), static_cast<std::uint8_t>(Step::Pass));
    std::string path = place.path;
    if (path.back() != '/')
        path += '/';
    const std::size_t length = path.size();
    for (std::size_t index = 0; index < contents.Count(); ++index) {
        const FolderContents::Entry entry = contents.At(index);
        std::uint8_t& mark = folder.marks[index];
        // Not even counted: to the user they are not there.
        if (IsOwnFile(place, entry.name) || m_excluded.SkipsName(entry.name))
            continue;
        const bool stated = entry.statError == 0;
        const bool isFolder =
            entry.type == DT_DIR || (entry.type == DT_UNKNOWN && stated && S_ISDIR(entry.status->mode));
        if (!isFolder) {
            // An entry that cannot be told apart might be a folder and its contents.
            if (entry.type == DT_UNKNOWN && !stated)
                cannot("read", place.path, entry.statError);
            mark = static_cast<std::uint8_t>(Step::File);
            continue;
        }
        path.resize(length);
        path += entry.name;
        // An excluded folder, or a root of the run met on the way down: the
        // latter has rows of its own, under no parent.
        if (m_excluded.SkipsFolder(path))
            continue;
        mark = static_cast<std::uint8_t>(Step::Folder);
        // Not entered (unreadable, replaced by something else since it was
        // listed, another file system, a cycle, a path too long): the folder
        // keeps its row, without children. A mount point shows another file
        // system, walked as a drive of its own when it is a fixed one.
        if (!stated) {
            cannot("read", path, entry.statError);
            continue;
        }
        const EntryStatus& status = *entry.status;
        if (path.size() > kMaxPathBytes || !S_ISDIR(status.mode) || IsMountRoot(status, place.device) ||
            isAncestor(status))
            continue;
        mark = static_cast<std::uint8_t>(Step::EnterFolder);
        auto below = std::make_shared<FolderReadAhead::Place>();
        below->path = path;
        below->rootLength = place.rootLength;
        below->root = place.root;
        below->device = status.device;
        below->inode = status.inode;
        below->position = place.position;
        below->position.push_back(static_cast<std::uint32_t>(folder.below.size()));
        below->parent = folder.place;
        folder.below.push_back({std::move(below), nullptr});
    }
}

void CIndexingThread::IndexFile(const Level& level, std::size_t index)
{
    // An entry that vanished since it was listed is still recorded, as found.
    ++m_fileCount;
    const FolderContents::Entry entry = level.folder->contents.At(index);
    const EntryStatus* status = entry.statError == 0 ? entry.status : nullptr;
    m_writer->Add(level.id, entry.name, status ? static_cast<std::int64_t>(status->size) : 0,
                  GetFileType(entry.name, status ? status->mode : 0u), status ? FileTimeOf(status->modified) : 0);
}

void CIndexingThread::IndexSubfolder(Level& level, std::size_t index, bool enter)
{
    ++m_fileCount;
    const FolderContents::Entry entry = level.folder->contents.At(index);
    const std::size_t parentLength = m_path.size();
    if (m_path.back() != '/')
        m_path += '/';
    m_path += entry.name;
    ReportProgress(entry.name);

    // A folder's own time changes whenever an entry is added, removed or renamed in it.
    const EntryStatus* status = entry.statError == 0 ? entry.status : nullptr;
    const std::int64_t id = m_writer->Add(level.id, m_path, 0, FILETYPE_FOLDER, status ? FileTimeOf(status->modified) : 0);
    if (enter) {
        std::unique_ptr<FolderReadAhead::Folder> folder = m_readAhead->TakeBelow(*level.folder);
        if (folder->failedTo)
            NotEntered(folder->failedTo, folder->error);
        // A folder that went while it was listed keeps what was read of it;
        // one moved or replaced since it was listed is out of reach.
        if (folder->opened) {
            Enter(id, std::move(folder));
            return;
        }
        m_readAhead->Recycle(std::move(folder));
    }
    m_path.resize(parentLength);
}

void CIndexingThread::Enter(std::int64_t id, std::unique_ptr<FolderReadAhead::Folder> folder)
{
    if (!folder->failure.empty() && m_failure.empty())
        m_failure = folder->failure;
    if (m_depth == m_levels.size())
        m_levels.emplace_back();
    Level& level = m_levels[m_depth++];
    level.folder = std::move(folder);
    level.next = 0;
    level.id = id;
    level.pathLength = m_path.size();
    AskAhead();
}

void CIndexingThread::Leave()
{
    Level& level = m_levels[--m_depth];
    m_readAhead->Recycle(std::move(level.folder));
    m_path.resize(m_depth > 0 ? m_levels[m_depth - 1].pathLength : 0);
}

void CIndexingThread::AskAhead()
{
    for (std::size_t depth = m_depth; depth-- > 0;)
        m_readAhead->AskBelow(*m_levels[depth].folder);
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
