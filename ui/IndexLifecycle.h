#pragma once

#include "live/LiveIndex.h"
#include "platform/FileIdentity.h"
#include "platform/Result.h"
#include "ui/IndexRunner.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

class ImageRebuilder;

// The window's keeping of the index it searches, apart from the searching
// itself (SearchWorker): the runs that rebuild it (IndexRunner), putting a
// run's new index in place, the live index that keeps the index in use up to
// date between runs, and the search image of an index found without one.
// Each follows the index the path names: when lumidex-cli or another copy of
// the program puts a new index there, the live index keeps the new one by
// itself, and the next Follow() starts the rest again on it; the window's
// own run hands its index over through Install. Lives on the window's thread
// and never waits for a thread of its own, except when it goes or puts a new
// index in place.
class IndexLifecycle : public QObject {
    Q_OBJECT

public:
    IndexLifecycle(std::string indexPath, IndexRunner::DriveListFactory drives, QObject* parent = nullptr);
    ~IndexLifecycle() override;

    IndexRunner& Runner() { return *m_runner; }
    const std::string& IndexPath() const { return m_indexPath; }
    // The index file the path names, as of the latest Follow().
    const FileIdentity& IndexFile() const { return m_indexFile; }

    // Keeps the index in use up to date from now on: its folders are watched
    // (home first) and what changes in them is applied to it, on a thread of
    // its own started after the window shows.
    void StartLiveIndex();
    // No longer keeps it so: the live index stops, and the runs alone keep
    // the index (and the background rebuild its image).
    void StopLiveIndex();
    // What the runs index and the live index leaves out from now on: a live
    // index under way starts again when what it leaves out changed.
    void SetScope(const IndexScope& scope);
    // The live index of the index in use, or null.
    const LiveIndex* Live() const { return m_live.get(); }

    // Looks at the index the path names now; a new one gets a live index of
    // its own (or, without one, its search image made when it has none).
    void Follow();
    // Puts a run's finished index at `databasePath` in place of the index,
    // atomically: at every moment the path names the old index or the whole
    // new one. On failure the old index stays and `databasePath` is removed.
    Status Install(const std::string& databasePath);

private:
    // Removes what killed writers left half-written beside the index, and
    // looks again once what was too young to tell from a live writer's file
    // has been still for long enough (see ImageKeeper::SweepLeftovers).
    void SweepLeftovers();
    void FollowLiveIndex();
    void StartImageRebuild();
    void StopImageRebuilds();

    const std::string m_indexPath;
    FileIdentity m_indexFile;
    // Makes the search image of the index in use when it has none that
    // belongs to it. A rebuild for an index no longer in use is asked to stop
    // and kept until its thread has ended.
    std::unique_ptr<ImageRebuilder> m_imageRebuild;
    std::vector<std::unique_ptr<ImageRebuilder>> m_stoppedRebuilds;
    FileIdentity m_rebuiltFile;
    bool m_liveWanted = false;
    IndexScope m_scope;
    std::unique_ptr<LiveIndex> m_live;
    FileIdentity m_liveFile;
    QTimer m_sweepTimer;
    // Goes first of all: a run still under way is stopped and waited for, so
    // that nothing of it outlives the window.
    std::unique_ptr<IndexRunner> m_runner;
};
