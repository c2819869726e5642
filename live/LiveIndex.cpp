#include "live/LiveIndex.h"

#include "image/ImageKeeper.h"
#include "image/OverlayLock.h"
#include "index/IndexFiles.h"
#include "index/IndexTable.h"
#include "live/LiveSweep.h"
#include "live/LiveUpdater.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace {

// A burst (an archive unpacked, a folder copied) is gathered into one batch
// while its events keep coming this close together, up to a size that keeps
// each transaction short, and for no longer than a while: a file written
// without end (a download, a log) reports a write every few milliseconds,
// and must not hold every other change back.
constexpr int kGatherMilliseconds = 20;
constexpr std::size_t kMostEventsPerBatch = 32768;
constexpr auto kMostGatherTime = std::chrono::milliseconds(250);
// After a failed batch (the disk full, the index locked), when to try again.
constexpr int kRetryMilliseconds = 5000;
// After this long without changes, the changes since the search image was
// made are folded into a fresh one.
constexpr int kRestMilliseconds = 3000;
// How often, at the longest, a waiting live index looks whether the path
// still names the index it keeps.
constexpr int kFollowMilliseconds = 1000;

// A change where no event tells of it (beyond the watch budget, through
// another hard link) is found within this long.
constexpr auto kSweepRound = std::chrono::minutes(3);

} // namespace

LiveIndex::LiveIndex(std::string indexPath, std::unique_ptr<FolderWatcher> watcher, std::string home,
                     LiveChangeListener* listener, StartWith start, Exclusions excluded)
    : m_indexPath(std::move(indexPath)), m_watcher(std::move(watcher)), m_home(std::move(home)), m_listener(listener),
      m_start(start), m_excluded(std::move(excluded)), m_sweepRound(kSweepRound)
{
}

LiveIndex::~LiveIndex() = default;

Status LiveIndex::Start()
{
    if (m_thread.Running() || m_stopRequested.load())
        return Error("cannot keep the index up to date: the live index was started or stopped before");
    m_finished = false;
    Status started = m_thread.Start([this] { Run(); });
    if (!started)
        m_finished = true;
    return started;
}

void LiveIndex::RequestStop()
{
    m_stopRequested = true;
    m_watcher->Stop();
}

void LiveIndex::Join() { m_thread.Join(); }

std::string LiveIndex::LastError() const
{
    std::lock_guard lock(m_errorMutex);
    return m_error;
}

void LiveIndex::SetError(std::string reason)
{
    std::lock_guard lock(m_errorMutex);
    m_error = std::move(reason);
}

void LiveIndex::Run()
{
    // A new index put in the place of the one kept (by lumidex-cli, another
    // copy of the program) is kept in its stead. It was made by a walk while
    // the disk changed: its watched folders are listed once.
    for (StartWith start = m_start; Keep(start) && !m_stopRequested.load();) {
        start = StartWith::Relisted;
        SetError({}); // what went wrong was the old index's
    }
    m_watching = false;
    m_finished = true;
}

FolderWatcher::WaitResult LiveIndex::WaitOnFile(std::vector<WatchEvent>& events, int timeoutMs,
                                                const IndexTable& table, bool& replaced)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        replaced = table.IsReplaced();
        if (replaced)
            return FolderWatcher::WaitResult::TimedOut;
        int slice = kFollowMilliseconds;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            slice = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kFollowMilliseconds));
        }
        const FolderWatcher::WaitResult result = m_watcher->Wait(events, slice);
        if (result != FolderWatcher::WaitResult::TimedOut ||
            (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline))
            return result;
    }
}

bool LiveIndex::Keep(StartWith start)
{
    IndexTable table;
    const auto opened = table.Open(m_indexPath);
    if (!opened) {
        SetError("Cannot open the index to keep it up to date: " + opened.Reason());
        return false;
    }
    // The index's modification time tells when its last run was made, which
    // the index check goes by: changes applied in place keep it.
    const UniqueFd indexFile(open(m_indexPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat made {};
    const bool keepTime = indexFile.IsOpen() && fstat(indexFile.Get(), &made) == 0;
    // Only once a batch has written it: setting the time is itself reported
    // as a write to whoever watches the index's folder, this thread first.
    const auto keepModificationTime = [&] {
        struct stat now {};
        if (keepTime && fstat(indexFile.Get(), &now) == 0 &&
            (now.st_mtim.tv_sec != made.st_mtim.tv_sec || now.st_mtim.tv_nsec != made.st_mtim.tv_nsec)) {
            const timespec times[2] = {{0, UTIME_OMIT}, made.st_mtim};
            futimens(indexFile.Get(), times);
        }
    };
    // What comes while a batch or a fold is under way, for the next batch.
    std::vector<WatchEvent> events, later;
    // A fold makes the image again from every row, a while on a large index:
    // the kernel's queue is read meanwhile so that it does not overflow.
    ImageKeeper images(m_indexPath, [&] {
        m_watcher->ReadAhead(later);
        return !m_stopRequested.load();
    });
    // Without an image of its own, the index is still kept; searches go
    // through SQL.
    if (Status kept = images.KeepThroughLookup(table.Handle(), *opened); !kept)
        SetError("Cannot keep the search image: " + kept.Reason());
    if (Status adopted = images.Adopt(table.Handle()); !adopted)
        SetError("Cannot make the search image: " + adopted.Reason());
    keepModificationTime();
    // The index's own files are known by the folder they lie in, however
    // the path leads there (a data folder kept elsewhere, through a link).
    LiveUpdater updater(table, *m_watcher, m_indexPath, m_stopRequested, m_excluded);
    if (Status watched = updater.WatchIndexedFolders(m_home); !watched) {
        SetError(watched.Reason());
        return false;
    }
    // What changed before the watches were in place is found by listing
    // every watched folder once, now that whatever changes next is reported.
    if (start == StartWith::Relisted)
        updater.RelistWatchedFolders();
    m_sweptFolders = updater.UnwatchedFolders();
    // The sweep's finds wake this thread, which lists them with its next batch.
    LiveSweep sweep(m_indexPath, m_sweepRound, [this] { m_watcher->Wake(); }, [this] { ++m_sweepRounds; });
    // Without it, what events tell of is still kept; what changes where no
    // event tells is found at the next run.
    if (Status sweeping = sweep.Start(); !sweeping)
        SetError("Cannot look for changes where no event tells of them: " + sweeping.Reason());
    m_watching = true;
    const std::size_t rescansBefore = m_fullRescans.load();

    bool dueNow = start == StartWith::Relisted;
    for (;;) {
        // What came while the last batch was applied goes first.
        events.clear();
        events.swap(later);
        const int timeout = !events.empty() || dueNow ? 0
                            : updater.HasPendingWork() ? kRetryMilliseconds
                            : images.HasOverlay()      ? kRestMilliseconds
                                                       : -1;
        dueNow = false;
        bool replaced = false;
        FolderWatcher::WaitResult result = WaitOnFile(events, timeout, table, replaced);
        if (replaced) {
            // Its overlay belonged to the file replaced.
            unlink(OverlayPathOf(m_indexPath).c_str());
            return true;
        }
        const auto gathered = std::chrono::steady_clock::now() + kMostGatherTime;
        while (result == FolderWatcher::WaitResult::Events && events.size() < kMostEventsPerBatch &&
               std::chrono::steady_clock::now() < gathered)
            result = m_watcher->Wait(events, kGatherMilliseconds);
        if (result == FolderWatcher::WaitResult::Stopped)
            break;
        if (result == FolderWatcher::WaitResult::Failed) {
            SetError(std::string("Cannot watch folders for changes: ") + std::strerror(errno));
            break;
        }
        updater.RelistFolders(sweep.TakeChanged());
        if (events.empty() && !updater.HasPendingWork()) {
            if (result == FolderWatcher::WaitResult::TimedOut && images.HasOverlay())
                if (Status folded = images.Fold(table.Handle()); !folded && folded.Code() != ErrorCode::Stopped)
                    SetError("Cannot make the search image: " + folded.Reason());
            continue;
        }
        Result<IndexChanges> applied = Error("not applied");
        {
            // Readers that find the overlay behind the index wait for this
            // batch's, rather than search through SQL meanwhile.
            const OverlayLock hold(indexFile.Get());
            applied = updater.Apply(events, later);
            if (m_stopRequested.load())
                break;
            m_fullRescans = rescansBefore + updater.FullRescans();
            m_sweptFolders = updater.UnwatchedFolders();
            if (!applied) {
                SetError(applied.Reason());
                // Even a batch that could not begin is made up for by
                // listing every watched folder again.
                updater.RelistWatchedFolders();
                continue;
            }
            keepModificationTime();
            images.NoteChanges(*applied);
            // The overlay is written after every batch, even one that makes
            // a fold due: readers keep answering from the image and the
            // overlay until the fresh image is in place.
            if (Status written = images.AfterBatch(table.Handle()); !written)
                SetError("Cannot keep the search image: " + written.Reason());
            else
                SetError({});
        }
        if (m_listener)
            m_listener->OnIndexChanged(*applied);
        if (images.FoldDue())
            if (Status folded = images.Fold(table.Handle()); !folded && folded.Code() != ErrorCode::Stopped)
                SetError("Cannot make the search image: " + folded.Reason());
    }
    return false;
}
