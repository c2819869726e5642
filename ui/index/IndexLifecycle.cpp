#include "ui/index/IndexLifecycle.h"

#include "image/ImageKeeper.h"
#include "image/ImageRebuilder.h"
#include "index/DataLocations.h"
#include "index/InstallIndex.h"
#include "ui/index/SearchWorker.h"

#include <QDir>
#include <QLocale>

#include <algorithm>

#include <unistd.h>

IndexLifecycle::IndexLifecycle(std::string indexPath, IndexRunner::DriveListFactory drives, IndexSchedule schedule,
                               SearchWorker& worker, QObject* parent)
    : QObject(parent), m_indexPath(std::move(indexPath)), m_worker(worker), m_schedule(std::move(schedule)),
      m_runner(std::make_unique<IndexRunner>(std::move(drives)))
{
    m_sweepTimer.setSingleShot(true);
    connect(&m_sweepTimer, &QTimer::timeout, this, &IndexLifecycle::SweepLeftovers);
    connect(&m_checkTimer, &QTimer::timeout, this, &IndexLifecycle::Check);
    connect(m_runner.get(), &IndexRunner::progress, this, &IndexLifecycle::OnRunProgress);
    connect(m_runner.get(), &IndexRunner::done, this, &IndexLifecycle::OnRunDone);
    connect(m_runner.get(), &IndexRunner::failed, this, &IndexLifecycle::OnRunFailed);
    connect(&m_worker, &SearchWorker::checked, this, &IndexLifecycle::OnChecked);
    // Every search notices a replaced index: what keeps the index follows it.
    connect(&m_worker, &SearchWorker::answered, this, [this] {
        Follow();
        TellNotice();
    });
}

IndexLifecycle::~IndexLifecycle()
{
    m_runner.reset();
    m_live.reset();
    StopImageRebuilds();
    m_stoppedRebuilds.clear(); // their threads end at their next few thousand rows
}

void IndexLifecycle::Start()
{
    m_worker.Follow();
    Follow();
    TellRunState();
    TellNotice();
    m_checkTimer.start(m_schedule.FirstCheck());
}

// The index judged is the one the window searches: missing, or one it cannot
// open (damaged, another program's), counts as stale. One another program has
// locked for the moment is not damaged. Whether it opens is asked of the
// worker, so the window never waits for a lock; the check ends when it answers.
void IndexLifecycle::Check()
{
    m_checkTimer.stop();
    m_worker.Check();
}

void IndexLifecycle::OnChecked(const IndexCheck& check)
{
    Follow();
    const bool busy = !check.ok && check.code == ErrorCode::Busy;
    const bool openable = check.ok || busy;
    const bool swapFailedLately =
        m_swapFailedAt >= 0 && m_schedule.CurrentTime() - m_swapFailedAt < kSwapRetrySeconds;
    const bool stale = !openable || m_schedule.IsStale(m_indexFile);
    if (!IsIndexing() && !swapFailedLately && !busy && stale)
        StartRun();
    m_checkTimer.start(m_schedule.CheckPeriod());
    emit checked();
}

void IndexLifecycle::StartRun()
{
    if (IsIndexing())
        return;
    m_found = -1;
    m_runFailure.clear();
    m_paused = false;
    m_runner->Start();
    TellRunState();
    TellNotice();
    emit notified(tr("Lumidex started indexing your files.\n"
                     "This may take several minutes depending on your disk size."));
}

void IndexLifecycle::StopRun()
{
    if (!IsIndexing())
        return; // nothing to stop: nothing to tell either
    m_runner->Stop();
    m_paused = false;
    TellRunState();
    TellNotice();
    emit notified(tr("Lumidex stopped indexing your files at your request."));
}

void IndexLifecycle::TogglePause()
{
    if (!IsIndexing())
        return;
    m_paused = !m_paused;
    m_runner->SetPaused(m_paused);
    TellRunState();
    emit statusChanged(m_paused ? tr("Paused") : m_progressText);
}

void IndexLifecycle::StartRunAgain()
{
    if (IsIndexing()) {
        m_runner->Stop();
        m_paused = false;
        TellRunState();
    }
    StartRun();
}

void IndexLifecycle::OnRunProgress(const QString& text, int fileCount)
{
    // A report sent just before the pause must not hide that it holds.
    m_progressText = text;
    if (!m_paused)
        emit statusChanged(text);
    m_found = fileCount;
    TellNotice();
}

// The run waits while this puts its new index in place. The swap is atomic:
// at every moment the index file is the old index or the whole new one, and
// when the swap fails the old one keeps answering.
void IndexLifecycle::OnRunDone(const std::string& databasePath, int fileCount)
{
    m_paused = false;
    TellRunState();
    const Status installed = Install(databasePath);
    TellNotice();
    if (!installed) {
        m_swapFailedAt = m_schedule.CurrentTime();
        emit swapFailed(QString::fromStdString(installed.Reason()));
        return;
    }
    m_swapFailedAt = -1;
    m_worker.Follow();
    const QString text = tr("Lumidex completed indexing. %1 files found.").arg(fileCount);
    emit statusChanged(text);
    emit notified(text);
}

void IndexLifecycle::OnRunFailed(const QString& reason)
{
    m_paused = false;
    m_runFailure = reason;
    TellRunState();
    TellNotice();
    const QString text = tr("Lumidex could not index your files. %1.").arg(reason);
    emit statusChanged(text);
    emit notified(text);
}

void IndexLifecycle::TellRunState()
{
    emit runStateChanged(IsIndexing(), m_paused);
}

IndexNotice IndexLifecycle::Notice() const
{
    IndexNotice notice;
    notice.shown = !m_indexFile.Exists();
    notice.building = IsIndexing();
    notice.found = m_found;
    notice.failure = m_runFailure;
    return notice;
}

void IndexLifecycle::TellNotice()
{
    emit noticeChanged(Notice());
}

QString IndexLifecycle::WithoutIndexText() const
{
    if (IsIndexing())
        return m_found >= 0 ? tr("Lumidex is building its index: %1 files found so far. Search again when it is done.")
                                  .arg(QLocale().toString(m_found))
                            : tr("Lumidex is building its index. Search again when it is done.");
    if (!m_runFailure.isEmpty())
        return tr("Lumidex could not build its index: %1. Choose Refresh Index, Start Now! to try again.")
            .arg(m_runFailure);
    if (!m_checkTimer.isActive())
        return tr("Lumidex has no index yet. Choose Refresh Index, Start Now! to build one.");
    const int seconds = std::max(1, (m_checkTimer.remainingTime() + 999) / 1000);
    return seconds < 120 ? tr("Lumidex has no index yet; it starts building one in %1 seconds.").arg(seconds)
                         : tr("Lumidex has no index yet; it starts building one in %1 minutes.").arg(seconds / 60);
}

void IndexLifecycle::StartLiveIndex()
{
    m_liveStarted = true;
    ApplyLiveIndex();
}

void IndexLifecycle::SetLiveIndexAllowed(bool allowed)
{
    m_liveAllowed = allowed;
    if (m_liveStarted)
        ApplyLiveIndex();
}

void IndexLifecycle::ApplyLiveIndex()
{
    if (m_liveStarted && m_liveAllowed) {
        m_liveWanted = true;
        // After start-up: the window shows first, and the watches are set up
        // on the live index's own thread.
        QTimer::singleShot(0, this, [this] { Follow(); });
        return;
    }
    if (!m_liveWanted)
        return;
    m_liveWanted = false;
    m_live.reset(); // stopped and waited for
    m_liveFile = FileIdentity();
    Follow();
}

void IndexLifecycle::SetScope(const IndexScope& scope)
{
    m_runner->SetScope(scope);
    const bool leftOutChanged =
        scope.excludedFolders != m_scope.excludedFolders || scope.excludedNames != m_scope.excludedNames;
    m_scope = scope;
    if (leftOutChanged && m_live) {
        m_live.reset();
        FollowLiveIndex();
    }
}

void IndexLifecycle::Follow()
{
    std::erase_if(m_stoppedRebuilds, [](const auto& rebuild) { return rebuild->IsFinished(); });
    const FileIdentity named = FileIdentity::OfPath(m_indexPath);
    const bool same = named.IsSameFile(m_indexFile);
    m_indexFile = named;
    if (!named.Exists()) {
        m_live.reset();
        StopImageRebuilds();
        return;
    }
    if (!same) {
        StopImageRebuilds();
        SweepLeftovers();
    }
    FollowLiveIndex();
    // A live index keeps the image of its index itself.
    if (!m_live && !named.IsSameFile(m_rebuiltFile))
        StartImageRebuild();
}

void IndexLifecycle::SweepLeftovers()
{
    // A start soon after a killed writer finds its file too young to take.
    if (const auto due = ImageKeeper(m_indexPath).SweepLeftovers())
        m_sweepTimer.start(*due + std::chrono::seconds(1));
}

void IndexLifecycle::FollowLiveIndex()
{
    if (!m_liveWanted)
        return;
    // A live index follows a new index at the path by itself; one that could
    // not keep this file is not started on it again.
    if (m_live && (!m_live->IsFinished() || m_liveFile.IsSameFile(m_indexFile)))
        return;
    m_live.reset(); // stopped and waited for
    auto watcher = OpenFolderWatcher(0);
    if (!watcher)
        return; // the rebuilds keep the index up to date, as they always have
    // A new index may have aged while its run walked the disk: every watched
    // folder is listed once, so that what changed meanwhile is found.
    m_live = std::make_unique<LiveIndex>(m_indexPath, std::move(*watcher), QDir::homePath().toStdString(), nullptr,
                                         LiveIndex::StartWith::Relisted,
                                         Exclusions(m_scope.excludedFolders, m_scope.excludedNames));
    m_liveFile = m_indexFile;
    if (!m_live->Start())
        m_live.reset();
}

// One rebuild per index file: one that failed is not tried again for the
// same file, whose searches go through SQL.
void IndexLifecycle::StartImageRebuild()
{
    auto rebuild = std::make_unique<ImageRebuilder>();
    if (rebuild->Start(m_indexPath)) {
        m_imageRebuild = std::move(rebuild);
        m_rebuiltFile = m_indexFile;
    }
}

void IndexLifecycle::StopImageRebuilds()
{
    if (!m_imageRebuild)
        return;
    m_imageRebuild->RequestStop();
    m_stoppedRebuilds.push_back(std::move(m_imageRebuild));
}

Status IndexLifecycle::Install(const std::string& databasePath)
{
    // No rebuild of the old index's image may finish over the new one's, and
    // no change be written into the old index meanwhile: the live index
    // starts again on the new one, which it lists once.
    m_live.reset();
    StopImageRebuilds();
    m_stoppedRebuilds.clear();
    m_indexFile = FileIdentity();
    m_rebuiltFile = FileIdentity();
    const std::string target = GetDatabasePath(true);
    const Status installed = InstallIndex(databasePath, target.empty() ? m_indexPath : target);
    if (!installed)
        unlink(databasePath.c_str());
    Follow();
    return installed;
}
