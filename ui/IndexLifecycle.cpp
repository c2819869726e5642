#include "ui/IndexLifecycle.h"

#include "image/ImageKeeper.h"
#include "image/ImageRebuilder.h"
#include "index/DataLocations.h"
#include "index/InstallIndex.h"

#include <QDir>
#include <QTimer>

#include <unistd.h>

IndexLifecycle::IndexLifecycle(std::string indexPath, IndexRunner::DriveListFactory drives, QObject* parent)
    : QObject(parent), m_indexPath(std::move(indexPath)),
      m_runner(std::make_unique<IndexRunner>(std::move(drives)))
{
    m_sweepTimer.setSingleShot(true);
    connect(&m_sweepTimer, &QTimer::timeout, this, &IndexLifecycle::SweepLeftovers);
}

IndexLifecycle::~IndexLifecycle()
{
    m_runner.reset();
    m_live.reset();
    StopImageRebuilds();
    m_stoppedRebuilds.clear(); // their threads end at their next few thousand rows
}

void IndexLifecycle::StartLiveIndex()
{
    m_liveWanted = true;
    // After start-up: the window shows first, and the watches are set up
    // on the live index's own thread.
    QTimer::singleShot(0, this, [this] { Follow(); });
}

void IndexLifecycle::StopLiveIndex()
{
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
    std::string error;
    std::unique_ptr<FolderWatcher> watcher = OpenFolderWatcher(0, error);
    if (!watcher)
        return; // the rebuilds keep the index up to date, as they always have
    // A new index may have aged while its run walked the disk: every watched
    // folder is listed once, so that what changed meanwhile is found.
    m_live = std::make_unique<LiveIndex>(m_indexPath, std::move(watcher), QDir::homePath().toStdString(), nullptr,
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
