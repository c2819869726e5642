#pragma once

#include "image/SearchImageBuilder.h"
#include "index/IndexDatabase.h"
#include "indexer/EntryRules.h"
#include "indexer/FileType.h"
#include "platform/BackgroundThread.h"
#include "platform/DriveList.h"
#include "platform/Exclusions.h"
#include "run/FolderReadAhead.h"
#include "run/IndexingListener.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

class RowWriter;

// One indexing run: walks every fixed drive depth first into a new database
// in a scratch file, one row per folder and file, and hands the finished file
// to its listener, which puts it in place. Its search image is written beside
// it (the scratch path + ".image") from the rows as they are written, and is
// put in place with it. The index being searched is never touched. Each
// folder is recorded before its contents, the entries of a folder in the
// order the file system lists them. The folders are read (listed, and every
// entry stated) ahead of the walk on threads of their own (FolderReadAhead),
// so that the walk itself only puts rows in order and the writer writes them.
//
// `indexPath` is the index the run will replace; empty means the window's
// own, in the data folder. The scratch file lives in its folder (so that the
// swap is a rename), and a run first sweeps the scratch files that earlier
// runs left there. What each entry of a folder becomes (a row or none, a
// folder entered or not) is the entry rules' to say, the live index's too:
// the files the program keeps in that folder, for one, are never rows of
// the index, wherever the walk meets them.
class CIndexingThread {
public:
    // The run's index goes to `indexPath` (the data folder's by default);
    // what `excluded` names is neither entered nor recorded; each root the
    // drives give is walked as its own, never from another root.
    CIndexingThread(IndexingListener& listener, std::unique_ptr<DriveList> drives, std::string indexPath = {},
                    Exclusions excluded = {});
    // Asks the run to stop and waits for its thread: nothing of the run
    // outlives the object.
    ~CIndexingThread();
    CIndexingThread(const CIndexingThread&) = delete;
    CIndexingThread& operator=(const CIndexingThread&) = delete;

    // Starts the run on a thread of its own, at lowered CPU and I/O priority,
    // after `pause` (the window starts its runs a second late so that its
    // own start-up is not slowed). False when a run was started or stopped
    // before, or no thread can be had: the run is not made then, since the
    // whole run on the caller's thread would hold it for as long.
    bool Start(std::chrono::milliseconds pause = std::chrono::seconds(1));
    // Asks the run to stop and returns at once; safe from any thread,
    // listener calls included. The walk honours it at its next entry, removes
    // its scratch file and calls the listener no more (beyond a call already
    // under way). A stop is for good: the object runs no more.
    void RequestStop();
    // Holds the walk at its next entry until resumed (or stopped); rows
    // already found are still written meanwhile. Safe from any thread.
    void SetPaused(bool paused);
    // Waits for the run's thread, if there is one.
    void Join();
    // The run's thread has ended, or was never started.
    bool IsFinished() const { return m_finished.load(); }
    // The walk is held by a pause, at an entry it has not taken yet.
    bool IsHeld() const { return m_held.load(); }

    // The whole run on the calling thread, without pause or lowered priority.
    // Whatever threads it cannot have (to read folders ahead, to write rows,
    // to sort the image's orders) it does without, doing their work itself.
    // Ends with exactly one of OnIndexDone and OnIndexFailed, or with no call
    // when it was stopped.
    void IndexAllDrives();

private:
    // A folder on the way down from the root to the folder being walked.
    struct Level {
        std::unique_ptr<FolderReadAhead::Folder> folder;
        std::size_t next = 0;       // the entry to walk next
        std::int64_t id = 0;
        std::size_t pathLength = 0; // of m_path, for this folder
    };

    void Run(std::chrono::milliseconds pause);
    bool StopRequested() const { return m_stopRequested.load(std::memory_order_relaxed); }
    void WaitWhilePaused();
    bool ShouldStop() const;
    Status BuildIndex(const std::string& path, const std::string& replaced);
    void WriteImage(const std::string& path, std::uint32_t stamp);
    // The walk cannot see the whole disk: the run fails with `what` and the
    // system's text of `error`, and installs nothing.
    void Fail(const std::string& what, int error);
    // A folder could not be opened, listed or stated with `error`: it keeps
    // its row without children when that is about the folder, else the run fails.
    void NotEntered(const char* action, int error);

    // Records the root folder `path` under `parent` and walks everything below it.
    void IndexFolder(std::string path, std::int64_t parent);
    void IndexFile(const Level& level, std::size_t index);
    void IndexSubfolder(Level& level, std::size_t index, bool enter);
    // Marks each entry of a folder just read with what the entry rules make
    // of it (an EntryRules::Step), so that the subfolders the walk will enter
    // can be read ahead. On whichever thread read it: reads only what stays
    // the same for the run.
    void Plan(FolderReadAhead::Folder& folder) const;
    void Enter(std::int64_t id, std::unique_ptr<FolderReadAhead::Folder> folder);
    void Leave();
    // Asks for the subfolders the walk comes to next, deepest first, while
    // the read-ahead has room.
    void AskAhead();
    void ReportProgress(std::string_view name);

    IndexingListener& m_listener;
    std::unique_ptr<DriveList> m_drives;
    std::string m_indexPath;
    const Exclusions m_asked;
    // m_asked with the run's roots, and the program's own files beside the
    // index the run replaces.
    EntryRules m_rules;

    std::unique_ptr<IndexDatabase> m_pIndexDb;
    std::unique_ptr<SearchImageBuilder> m_image;
    std::unique_ptr<RowWriter> m_writer;
    int m_nFileCount = 0;

    // The walk's state: the folders from the root down, reused between
    // folders (m_depth of them are in use), and the path of the deepest.
    // The read-ahead comes after what its readers plan with (the entry
    // rules), so that its readers stop before those go.
    std::unique_ptr<FolderReadAhead> m_readAhead;
    std::deque<Level> m_levels; // a deque: entering a folder leaves its parent's level where it is
    std::size_t m_depth = 0;
    std::string m_path;
    bool m_rootsMustBeReadable = true;
    std::string m_failure;            // why the walk could not go on
    std::string m_progressText;

    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_held{false};
    std::atomic<bool> m_finished{true};
    bool m_lowPriority = false;
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseEnded;
    BackgroundThread m_thread{"lumidex-index", BackgroundThread::Priority::Lowered, [this] { RequestStop(); }};
};
