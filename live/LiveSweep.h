#pragma once

#include "index/IndexRow.h"
#include "index/RowReader.h"
#include "indexer/EntryRules.h"
#include "platform/BackgroundThread.h"
#include "platform/DirectoryListing.h"
#include "platform/Result.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Finds what changed where no event tells of it: in folders beyond the watch
// budget, and in files written through another hard link (the kernel reports
// a write only in the folder of the path it went through). On a thread of its
// own at idle priority, with a read-only connection of its own, it goes over
// every folder of the index once a round, spread evenly across the round, and
// compares it with its row:
//
// - the folder's own modification time, which moves whenever an entry is
//   added, removed or renamed in it: every round;
// - the size, time and category of each of its files: one round in
//   kFileRounds, each round a different share of the folders. Stating every
//   file of the disk each round would cost most of the sweep's time for the
//   rarest of changes, a file written with no event told;
// - whether it can be read: a folder that no longer can keeps no rows below
//   it (every round), and one that has none but holds entries was closed
//   when it was indexed and can be read now (with its files).
//
// A folder that differs is handed to the live index (TakeChanged), which
// lists it again and applies what it finds like any change it is told of.
// The sweep never changes the index itself, so whatever it reads a moment
// too late costs at most one listing more.
class LiveSweep {
public:
    // Each folder's files are stated once in this many rounds.
    static constexpr unsigned kFileRounds = 3;

    // `found` is called on the sweep's thread once changed folders wait in
    // TakeChanged, `roundDone` once a round over every folder has ended.
    LiveSweep(std::string indexPath, std::chrono::milliseconds round, std::function<void()> found,
                std::function<void()> roundDone = {});
    // Stops and waits for the thread.
    ~LiveSweep();
    LiveSweep(const LiveSweep&) = delete;
    LiveSweep& operator=(const LiveSweep&) = delete;

    // Starts the sweep on a thread of its own. Fails when it was started
    // before, or no thread can be had: nothing is swept then.
    Status Start();
    void RequestStop();

    // The folder rows found changed since the last call, each once.
    std::vector<std::int64_t> TakeChanged();

private:
    void Run();
    // One round over every folder; false when it was stopped.
    bool SweepRound();
    // Whether the disk differs from the rows of `folder` (or cannot tell):
    // its files too when `withFiles`.
    bool HasChanged(RowReader& rows, const IndexRow& folder, bool withFiles);
    // Waits until `until` or a stop; false on a stop.
    bool WaitUntil(std::chrono::steady_clock::time_point until);
    bool Stopping();
    void Report(const std::vector<std::int64_t>& changed);

    const std::string m_indexPath;
    // What the live index makes of an entry: a file's row, and the folder of
    // the index, whose own files change it with every batch.
    const EntryRules m_rules;
    const std::chrono::milliseconds m_round;
    const std::function<void()> m_found;
    const std::function<void()> m_roundDone;

    // The sweep thread's own: what it reuses from folder to folder.
    std::vector<RowReader::FileRow> m_files;
    DirectoryListing m_listing;

    std::mutex m_mutex;
    std::condition_variable m_stopped;
    bool m_stop = false;
    std::vector<std::int64_t> m_changed;
    std::uint64_t m_rounds = 0; // begun, on the sweep's thread
    BackgroundThread m_thread{"lumidex-sweep", BackgroundThread::Priority::Idle, [this] { RequestStop(); }};
};
