#pragma once

#include "live/LiveIndex.h"
#include "platform/FileIdentity.h"
#include "platform/Result.h"
#include "ui/index/IndexRunner.h"
#include "ui/index/IndexSchedule.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ImageRebuilder;
class SearchWorker;
struct IndexCheck;

// What the results list says while there is no index at the path: that a run
// builds one (with what it found so far), that one is about to, or why the
// latest run failed.
struct IndexNotice {
    bool shown = false;    // there is no index at the path
    bool building = false; // a run is under way
    int found = -1;        // what the run found so far; -1 before its first report
    QString failure;       // why the latest run failed, or empty
};

// The index the window searches, kept up to date apart from the searching
// itself (SearchWorker): when it is rebuilt (the schedule's check: a missing,
// unopenable or stale index, unless a run is under way, the index is locked
// for the moment, or a swap failed less than a day ago), the runs that
// rebuild it (IndexRunner) and their pause, putting a run's new index in
// place, the live index that keeps the index in use up to date between runs,
// and the search image of an index found without one. Each follows the index
// the path names: when lumidex-cli or another copy of the program puts a new
// index there, the live index keeps the new one by itself, and the next
// Follow() (after the check, and after each of the window's searches) starts
// the rest again on it.
//
// It tells the window what to show through its signals, which it emits on
// its own thread as things happen; the window keeps nothing of it. Lives on
// the window's thread and never waits for a thread of its own, except when it
// goes (a run under way is stopped and waited for, so that nothing of it
// outlives the window) or puts a new index in place.
class IndexLifecycle : public QObject {
    Q_OBJECT

public:
    // The swap of a run's index failed: the schedule starts no run for this
    // long, rather than fail again at every check.
    static constexpr std::int64_t kSwapRetrySeconds = 24 * 60 * 60;

    // Keeps the index at `indexPath`, which `worker` (the window's) searches;
    // the runs index what `drives` lists, on `schedule`.
    IndexLifecycle(std::string indexPath, IndexRunner::DriveListFactory drives, IndexSchedule schedule,
                   SearchWorker& worker, QObject* parent = nullptr);
    ~IndexLifecycle() override;

    // At start-up: the worker opens the index on its thread (reading none of
    // the table, so the window shows at once whatever the index's size), the
    // index is followed and the first check is armed.
    void Start();
    // The index check, now (the check timer runs it by itself). checked()
    // tells when it has judged the index.
    void Check();

    // "Start Now!": starts a run, unless one is under way.
    void StartRun();
    // "Stop": the run under way ends at once; nothing of it is put in place.
    void StopRun();
    // "Pause" holds the run under way, "Resume" lets it go on.
    void TogglePause();
    // What is indexed changed: a run under way, which walks what was asked
    // before, makes way for a new one.
    void StartRunAgain();

    // What a run reports (the runner's signals come here).
    void OnRunProgress(const QString& text, int fileCount);
    void OnRunDone(const std::string& databasePath, int fileCount);
    void OnRunFailed(const QString& reason);

    bool IsIndexing() const { return m_runner->IsRunning(); }
    bool IsPaused() const { return m_paused; }
    // What the list says now.
    IndexNotice Notice() const;
    // What a search that found no index says: a run under way, the latest
    // run's failure, or when the next run starts.
    QString WithoutIndexText() const;

    // The age, in days, at which the index is stale.
    void SetStaleDays(int days) { m_schedule.SetStaleDays(days); }
    // What the runs index and the live index leaves out from now on: a live
    // index under way starts again when what it leaves out changed.
    void SetScope(const IndexScope& scope);
    // Keeps the index in use up to date from now on, while it is allowed:
    // its folders are watched (home first) and what changes in them is
    // applied to it, on a thread of its own started after the window shows.
    void StartLiveIndex();
    // Whether the options let the live index run; when not, the runs alone
    // keep the index (and the background rebuild its image).
    void SetLiveIndexAllowed(bool allowed);

    IndexRunner& Runner() { return *m_runner; }
    const IndexRunner& Runner() const { return *m_runner; }
    const IndexSchedule& Schedule() const { return m_schedule; }
    // The check timer: first armed by Start(), then after every check.
    const QTimer& CheckTimer() const { return m_checkTimer; }
    // The index file the path names, as of the latest Follow().
    const FileIdentity& IndexFile() const { return m_indexFile; }
    // The live index of the index in use, or null.
    const LiveIndex* Live() const { return m_live.get(); }

    // Looks at the index the path names now; a new one gets a live index of
    // its own (or, without one, its search image made when it has none).
    void Follow();
    // Puts a run's finished index at `databasePath` in place of the index,
    // atomically: at every moment the path names the old index or the whole
    // new one. On failure the old index stays and `databasePath` is removed.
    Status Install(const std::string& databasePath);

signals:
    // The status line's text.
    void statusChanged(const QString& text);
    // A balloon's text: a run started, stopped, completed or failed.
    void notified(const QString& text);
    // The run menu: "Start Now!" only without a run, "Pause" (or, held,
    // "Resume") and "Stop" only with one.
    void runStateChanged(bool running, bool paused);
    // What the list says may have changed.
    void noticeChanged(const IndexNotice& notice);
    // A run's index could not be put in place, for `reason`; the old one
    // stays. Emitted while the run waits.
    void swapFailed(const QString& reason);
    // The index check has judged the index (and started a run, or not).
    void checked();

private:
    void OnChecked(const IndexCheck& check);
    void TellRunState();
    void TellNotice();
    // Removes what killed writers left half-written beside the index, and
    // looks again once what was too young to tell from a live writer's file
    // has been still for long enough (see ImageKeeper::SweepLeftovers).
    void SweepLeftovers();
    void ApplyLiveIndex();
    void FollowLiveIndex();
    void StartImageRebuild();
    void StopImageRebuilds();

    const std::string m_indexPath;
    SearchWorker& m_worker;
    IndexSchedule m_schedule;
    // IDT_INDEX_CHECK: first armed at start-up, then after every check.
    QTimer m_checkTimer;
    FileIdentity m_indexFile;
    // When the latest swap failed (the schedule's clock), or -1.
    std::int64_t m_swapFailedAt = -1;
    // The latest run's count so far (-1 before its first report), why it
    // failed, its latest report (shown again on Resume), and its pause.
    int m_found = -1;
    QString m_runFailure;
    QString m_progressText;
    bool m_paused = false;
    // Makes the search image of the index in use when it has none that
    // belongs to it. A rebuild for an index no longer in use is asked to stop
    // and kept until its thread has ended.
    std::unique_ptr<ImageRebuilder> m_imageRebuild;
    std::vector<std::unique_ptr<ImageRebuilder>> m_stoppedRebuilds;
    FileIdentity m_rebuiltFile;
    bool m_liveStarted = false;
    bool m_liveAllowed = true;
    bool m_liveWanted = false;
    IndexScope m_scope;
    std::unique_ptr<LiveIndex> m_live;
    FileIdentity m_liveFile;
    QTimer m_sweepTimer;
    // Goes first of all: a run still under way is stopped and waited for, so
    // that nothing of it outlives the window.
    std::unique_ptr<IndexRunner> m_runner;
};
