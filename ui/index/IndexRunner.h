#pragma once

#include "platform/DriveList.h"
#include "platform/IndexScope.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Runs indexing runs for the window, one at a time, and brings what a run
// reports from its thread to the window's thread:
// - progress is coalesced: the run only stores its latest text, and the
//   window's thread shows it a few times a second, so the walk never waits;
// - done reaches the window while the run waits, so the new file is put in
//   place (or removed) by the window before the run ends;
// - failed tells the window that the run ended without an index.
// Stop() cuts a run off at once: nothing of it reaches the window any more,
// its scratch file is removed, and the window never waits for its thread,
// which ends by itself. Only the destructor waits, for every run still
// winding down, so that nothing outlives the window.
class IndexRunner : public QObject {
    Q_OBJECT

public:
    using DriveListFactory = std::function<std::unique_ptr<DriveList>()>;
    static constexpr int kProgressIntervalMs = 200;
    static constexpr int kReapIntervalMs = 100;

    explicit IndexRunner(DriveListFactory drives, QObject* parent = nullptr);
    ~IndexRunner() override;

    // What the next runs index: the scope's folders (or the drives when it
    // names none) and its extra folders, without what it leaves out. A run
    // under way keeps what it started with.
    void SetScope(IndexScope scope) { m_scope = std::move(scope); }
    const IndexScope& Scope() const { return m_scope; }

    // Starts a run. A stopped run still winding down is let finish first (the
    // drive walk keeps a process-wide batch count), so the new one may begin
    // a moment later. A run that can't start is reported through failed().
    void Start();
    void Stop();
    // Holds the run under way, or lets it go on.
    void SetPaused(bool paused);
    bool IsRunning() const { return m_current != nullptr || m_startPending; }
    // The run under way is held by a pause.
    bool IsHeld() const;
    // The run under way has its index done and waits for the window to take it.
    bool IsHandingOver() const;
    // A run that was stopped (or is over for the window) still has its thread.
    bool IsWindingDown() const;

signals:
    // The walk's latest folder, and how many entries it has found so far.
    void progress(const QString& text, int fileCount);
    // The receiver puts `databasePath` in place or removes it before it
    // returns; the run waits for it.
    void done(const std::string& databasePath, int fileCount);
    void failed(const QString& reason);

private:
    class Run;

    void Launch();
    void ShowProgress();
    void OnRunDone(std::uint64_t generation, const std::string& databasePath, int fileCount);
    void OnRunFailed(std::uint64_t generation, const QString& reason);
    void Retire();
    void Reap();

    DriveListFactory m_drives;
    IndexScope m_scope;
    std::unique_ptr<Run> m_current;
    std::vector<std::unique_ptr<Run>> m_retired;
    std::uint64_t m_generation = 0;
    bool m_startPending = false;
    QTimer m_progressTimer;
    QTimer m_reapTimer;
};
