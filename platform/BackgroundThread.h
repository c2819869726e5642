#pragma once

#include "platform/Result.h"

#include <functional>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>

// A thread owned by one object, for a job that lasts as long as its owner
// needs: a loop that waits for work until told to stop, a rebuild, a flush.
//
// Start runs the job on a new thread, named (as top -H and ps -L show it)
// and at the priority asked for, and says whether a thread was had. When
// none can be (the process or its user is out of threads, or out of
// memory), it never throws: the Status says why, naming the thread, and the
// job is not run, so that its owner carries on without it (the walk reads
// its folders itself, a search goes through SQL) or tells its own owner.
// StartOrRunHere is for a one-shot job that may as well run on the calling
// thread: when no thread can be had, the job has run there to its end by the
// time it returns, under the caller's own name and priority (neither is
// changed), and the Status says that no thread was had.
//
// The object holds one thread at a time: Start fails while a thread it
// started has not been joined. Join waits for it. The destructor first calls
// the owner's `stop`, when one was given and a thread runs, then joins:
// nothing of the job outlives the object. An owner declares the object after
// whatever the job uses, so that the thread is joined before those go.
//
// Thread safety: Start, Join, Running and the destructor are for the owner's
// thread; the job runs on its own.
class BackgroundThread {
public:
    // The new thread's priority.
    enum class Priority {
        Inherited, // the starting thread's, as any new thread has it
        Lowered,   // nice 10 and idle I/O (LowerThreadPriority): work in the background
        Idle,      // nice 19 and idle I/O (IdleThreadPriority): work that may wait for minutes
    };

    // `name` (at most 15 bytes, longer is left unnamed) must outlive the
    // object: a string literal. `stop` asks the job to end, for the destructor.
    explicit BackgroundThread(const char* name, Priority priority = Priority::Inherited,
                              std::function<void()> stop = {});
    ~BackgroundThread();
    BackgroundThread(BackgroundThread&& other) noexcept = default;
    BackgroundThread& operator=(BackgroundThread&&) = delete;
    BackgroundThread(const BackgroundThread&) = delete;
    BackgroundThread& operator=(const BackgroundThread&) = delete;

    // Runs `job` on a thread of its own; done when it runs, else why no
    // thread was had (and `job` was not run).
    Status Start(std::function<void()> job);
    // Runs `job` on a thread of its own or, when none can be had, on the
    // calling thread before returning; done when it runs on its own.
    Status StartOrRunHere(std::function<void()> job);
    // Waits for the thread to end, when one was started and not yet joined.
    void Join();
    // A thread was started and has not been joined (it may have ended its job).
    bool Running() const { return m_thread.joinable(); }
    // The running thread, for signals sent to it alone.
    pthread_t NativeHandle() { return m_thread.native_handle(); }

private:
    Status Launch(std::shared_ptr<std::function<void()>> job);
    // What a failure to start says first: which thread it is.
    std::string Context() const;

    const char* m_name;
    Priority m_priority;
    std::function<void()> m_stop;
    std::thread m_thread;
};
