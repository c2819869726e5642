#pragma once

#include "platform/BackgroundThread.h"
#include "platform/Result.h"

#include <atomic>
#include <csignal>
#include <functional>

// Turns Ctrl-C, SIGTERM and SIGHUP into a stop request for the work under
// way, so that an interrupted run cleans up (its scratch file goes) instead
// of dying half way. While the object lives, the signals are blocked in the
// constructing thread and in every thread it starts afterwards, and a thread
// of its own waits for them.
//
// Without a thread to wait for them (none can be had), the signals keep
// their usual effect: they end the process at once, and what a run leaves
// behind is swept by the next run. The work itself goes on as well as ever.
class SignalStop {
public:
    explicit SignalStop(std::function<void()> requestStop);
    ~SignalStop();
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

    // The signal that asked for the stop, or 0.
    int Signal() const { return m_signal.load(); }
    // Done when a thread waits for the signals, else why none does.
    const Status& Watching() const { return m_watching; }

private:
    void Wait();

    std::function<void()> m_requestStop;
    sigset_t m_oldMask;
    std::atomic<int> m_signal{0};
    BackgroundThread m_waiter{"lumidex-signal"};
    Status m_watching;
};
