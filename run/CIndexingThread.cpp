#include "run/CIndexingThread.h"

#include "image/ImageCache.h"
#include "image/ImageKeeper.h"
#include "index/DataLocations.h"
#include "index/IndexFiles.h"
#include "index/IndexHeader.h"
#include "index/InstallIndex.h"
#include "index/ScratchFile.h"
#include "indexer/FileTime.h"
#include "platform/FolderContents.h"
#include "platform/Paths.h"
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

Error WriteError(const IndexDatabase& db) { return db.LastError().In("Cannot write the new index"); }

} // namespace

CIndexingThread::CIndexingThread(IndexingListener& listener, std::unique_ptr<DriveList> drives,
                                 std::string indexPath, Exclusions excluded)
    : m_listener(listener), m_drives(std::move(drives)), m_indexPath(std::move(indexPath)),
      m_asked(std::move(excluded))
{
}

CIndexingThread::~CIndexingThread() = default;

bool CIndexingThread::Start(std::chrono::milliseconds pause)
{
    if (m_thread.Running() || StopRequested())
        return false;
    m_lowPriority = true;
    m_finished = false;
    // A whole run on the caller's thread (the window's) would hold it for
    // minutes: without a thread of its own, the run does not start.
    if (m_thread.Start([this, pause] { Run(pause); }))
        return true;
    m_finished = true;
    return false;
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

void CIndexingThread::Join() { m_thread.Join(); }

void CIndexingThread::Run(std::chrono::milliseconds pause)
{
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
    if (EntryRules::WhenNotOpened(error) == EntryRules::Unopened::Failure)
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
        SweepScratchFiles(folder);
        const std::string path = GetTempDatabasePath(scratch, folder);
        if (path.empty()) {
            reason = "Cannot create a scratch file for the new index in " + folder + ": " + std::strerror(errno);
        } else if (Status made = BuildIndex(path, index); made) {
            built = true;
        } else {
            reason = made.Failure().Reason();
        }
    }

    // Whatever happened, nothing of the run stays open.
    m_writer.reset();
    m_pIndexDb.reset();
    m_image.reset();
    m_levels.clear();
    m_readAhead.reset();

    // The listener puts a finished index in place while the run still holds
    // it; whatever is left at the scratch path afterwards (a failed swap, a
    // stopped or failed run) goes with `scratch`.
    if (StopRequested())
        return;
    if (built) {
        m_listener.OnIndexDone(scratch.Path(), m_nFileCount);
    } else {
        scratch.Remove();
        m_listener.OnIndexFailed(reason);
    }
}

Status CIndexingThread::BuildIndex(const std::string& path, const std::string& replaced)
{
    m_pIndexDb = std::make_unique<IndexDatabase>();
    errno = 0;
    if (!m_pIndexDb->Open(path))
        return Error::FromErrno(errno ? errno : EIO, "Cannot open the new index " + path);
    m_pIndexDb->UseScratchSettings();
    if (!m_pIndexDb->Execute("BEGIN TRANSACTION"))
        return WriteError(*m_pIndexDb);

    auto drives = m_drives->FixedDrives();
    if (!drives)
        return drives.Failure();
    std::vector<std::string>& roots = *drives;
    m_rules = EntryRules(m_asked.ForRoots(roots), replaced);

    m_nFileCount = 0;
    m_failure.clear();
    m_rootsMustBeReadable = m_drives->RootsMustBeReadable();
    const std::size_t free = FreeDescriptors(kWalkDescriptors + 2 * FolderReadAhead::ReadersWanted());
    if (free < kWalkDescriptors)
        return Error::FromErrno(EMFILE, "Cannot walk the folders");
    m_readAhead = std::make_unique<FolderReadAhead>(static_cast<unsigned>((free - kWalkDescriptors) / 2), m_lowPriority,
                                                    [this](FolderReadAhead::Folder& folder) { Plan(folder); });
    m_image = std::make_unique<SearchImageBuilder>();
    // A run most often makes the index it replaces again, a little changed.
    // The room is a help, not a need: without it the arrays grow as rows come.
    if (const auto previous = ImageCache::Process().Open(ImagePathOf(replaced))) {
        try {
            m_image->ReserveLike(**previous);
        } catch (const std::bad_alloc&) {
        }
    }
    m_writer = std::make_unique<RowWriter>(*m_pIndexDb, m_lowPriority, m_image.get());
    for (const std::string& root : roots) {
        if (ShouldStop())
            break;
        IndexFolder(root, 0);
    }
    m_levels.clear();
    m_readAhead.reset();
    if (StopRequested() || !m_failure.empty()) {
        m_writer->Abandon();
        return Error(m_failure, StopRequested() ? ErrorCode::Stopped : ErrorCode::Failed);
    }
    if (Status written = m_writer->Finish(); !written)
        return written;
    m_writer.reset();

    // The stamp that ties the index to its image, in the file's header.
    const std::uint32_t stamp = NewStamp();
    if (!WriteStamp(m_pIndexDb->Handle(), stamp) || !m_pIndexDb->Execute("COMMIT"))
        return WriteError(*m_pIndexDb);
    if (!m_pIndexDb->Close())
        return Error("Cannot close the new index " + path);
    // The index's pages go to the disk while its image is made, so that
    // installing it has little left to wait for; the thread is joined as
    // the run returns. Without a thread they go first, here.
    BackgroundThread flush("lumidex-flush");
    static_cast<void>(flush.StartOrRunHere([path] { FlushFile(path); }));
    WriteImage(path, stamp);
    return {};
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
        const auto step = static_cast<EntryRules::Step>(level.folder->marks[index]);
        if (step == EntryRules::Step::File)
            IndexFile(level, index);
        else if (step == EntryRules::Step::Folder || step == EntryRules::Step::EnterFolder)
            IndexSubfolder(level, index, step == EntryRules::Step::EnterFolder);
        // The program's own files and what is excluded are not even counted:
        // to the user they are not there.
    }
    while (m_depth > 0)
        Leave();
}

void CIndexingThread::Plan(FolderReadAhead::Folder& folder) const
{
    const FolderReadAhead::Place& place = *folder.place;
    const FolderContents& contents = folder.contents;
    folder.marks.assign(contents.Count(), static_cast<std::uint8_t>(EntryRules::Step::Excluded));
    std::string path;
    for (std::size_t index = 0; index < contents.Count(); ++index) {
        const FolderContents::Entry entry = contents.At(index);
        const EntryRules::Decision decision = m_rules.Decide(place, place.path, entry, path);
        folder.marks[index] = static_cast<std::uint8_t>(decision.step);
        if (decision.unseen != 0 && folder.failure.empty())
            folder.failure = "Cannot read the folder " + (decision.step == EntryRules::Step::File ? place.path : path) +
                             ": " + std::strerror(decision.unseen);
        if (decision.step != EntryRules::Step::EnterFolder)
            continue;
        auto below = std::make_shared<FolderReadAhead::Place>();
        below->device = entry.status->device;
        below->inode = entry.status->inode;
        below->above = &place;
        below->path = path;
        below->rootLength = place.rootLength;
        below->root = place.root;
        below->position = place.position;
        below->position.push_back(static_cast<std::uint32_t>(folder.below.size()));
        below->parent = folder.place;
        folder.below.push_back({std::move(below), nullptr});
    }
}

void CIndexingThread::IndexFile(const Level& level, std::size_t index)
{
    // An entry that vanished since it was listed is still recorded, as found.
    ++m_nFileCount;
    const FolderContents::Entry entry = level.folder->contents.At(index);
    const EntryRules::FileRow row = m_rules.FileRowOf(entry);
    m_writer->Add(level.id, entry.name, row.size, row.type, static_cast<std::uint64_t>(row.mdate));
}

void CIndexingThread::IndexSubfolder(Level& level, std::size_t index, bool enter)
{
    ++m_nFileCount;
    const FolderContents::Entry entry = level.folder->contents.At(index);
    const std::size_t parentLength = m_path.size();
    if (m_path.back() != '/')
        m_path += '/';
    m_path += entry.name;
    ReportProgress(entry.name);

    // A folder's own time changes whenever an entry is added, removed or renamed in it.
    const std::int64_t id = m_writer->Add(level.id, m_path, 0, FILETYPE_FOLDER,
                                          static_cast<std::uint64_t>(EntryRules::FolderTimeOf(entry)));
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
    const auto end = std::to_chars(count, count + sizeof count, m_nFileCount).ptr;
    m_progressText.clear();
    m_progressText += '(';
    m_progressText.append(count, end);
    m_progressText += " files) ";
    m_progressText += name;
    m_listener.OnIndexProgress(m_progressText, m_nFileCount);
}
