#pragma once

#include "index/IndexChanges.h"
#include "platform/BackgroundThread.h"
#include "platform/Exclusions.h"
#include "platform/FolderWatcher.h"
#include "platform/Result.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class IndexTable;

// Told of every batch of changes the live index commits, on its thread.
class LiveChangeListener {
public:
    virtual ~LiveChangeListener() = default;
    virtual void OnIndexChanged(const IndexChanges& changes) = 0;
};

// Keeps the index file at a path up to date between indexing runs, on a
// thread of its own: watches the folders the index holds (LiveUpdater)
// and applies what changes in them to the index in place (IndexTable), a
// burst of changes in one transaction, and keeps the index's search image
// truthful through the overlay of the rows changed since it was made
// (ImageKeeper). Searches see the changes as soon as each batch's overlay is
// in place. When another index is put in place at the path (lumidex-cli
// index, another copy of the program), it is kept instead within a second.
class LiveIndex {
public:
    // How the index's rows are taken at the start.
    enum class StartWith {
        AsTheyAre, // right as of now: a fresh index, or one kept up to date until a moment ago
        Relisted,  // every watched folder is listed once, once watched: an index that may have aged
                   // (found at start-up, or built by a run while the disk changed under its walk)
    };

    // `home` is watched first. `listener` (may be null) hears of every batch.
    // What `excluded` names is neither watched nor ever entered.
    LiveIndex(std::string indexPath, std::unique_ptr<FolderWatcher> watcher, std::string home,
              LiveChangeListener* listener = nullptr, StartWith start = StartWith::AsTheyAre,
              Exclusions excluded = {});
    // Stops and waits for the thread: nothing outlives the object.
    ~LiveIndex();
    LiveIndex(const LiveIndex&) = delete;
    LiveIndex& operator=(const LiveIndex&) = delete;

    // How long the sweep of every folder (LiveSweep) takes a round, spread
    // evenly across it: a change where no event tells of it is found within
    // a round. Before Start.
    void SetSweepRound(std::chrono::milliseconds round) { m_sweepRound = round; }

    // Starts watching on a thread of its own, at lowered priority. Fails when
    // it was started or stopped before, or no thread can be had: the index is
    // then kept by the rebuilds alone, as it would be without watches.
    Status Start();
    // Asks the thread to end and returns at once; safe from any thread.
    void RequestStop();
    void Join();

    // Every folder the budget allows is watched and changes are being applied.
    bool IsWatching() const { return m_watching.load(); }
    // The thread has ended (stopped, or failed: see LastError).
    bool IsFinished() const { return m_finished.load(); }
    std::size_t WatchedFolders() const { return m_watcher->WatchCount(); }
    // How many folders of the index have no watch (beyond the budget, or not
    // readable): what changes in them is found by the sweep, within a round.
    std::size_t SweptFolders() const { return m_sweptFolders.load(); }
    // How many rounds over every folder the sweep has ended.
    std::size_t SweepRounds() const { return m_sweepRounds.load(); }
    // Which interface reports the changes: "fanotify" or "inotify".
    const char* Backend() const { return m_watcher->Backend(); }
    // The system setting that bounds how many folders can be watched.
    const char* LimitSetting() const { return m_watcher->LimitSetting(); }
    // How many times events were lost (or a batch failed) and every watched
    // folder was listed again.
    std::size_t FullRescans() const { return m_fullRescans.load(); }
    // Why the last batch failed, or the thread ended, or what it goes without
    // (its sweep, when no thread could be had for it); empty when all is well.
    std::string LastError() const;

private:
    void Run();
    // Keeps the index the path names until stopped or failed (false), or
    // until the path names another file (true).
    bool Keep(StartWith start);
    // Waits as the watcher does, and looks at least every second meanwhile
    // whether the path still names the file `table` has open; `replaced`
    // says when it does not.
    FolderWatcher::WaitResult WaitOnFile(std::vector<WatchEvent>& events, int timeoutMs, const IndexTable& table,
                                         bool& replaced);
    void SetError(std::string reason);

    const std::string m_indexPath;
    const std::unique_ptr<FolderWatcher> m_watcher;
    const std::string m_home;
    LiveChangeListener* const m_listener;
    const StartWith m_start;
    const Exclusions m_excluded;

    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_watching{false};
    std::atomic<bool> m_finished{true};
    std::atomic<std::size_t> m_fullRescans{0};
    std::atomic<std::size_t> m_sweptFolders{0};
    std::atomic<std::size_t> m_sweepRounds{0};
    std::chrono::milliseconds m_sweepRound;
    mutable std::mutex m_errorMutex;
    std::string m_error;
    BackgroundThread m_thread{"lumidex-live", BackgroundThread::Priority::Lowered, [this] { RequestStop(); }};
};
