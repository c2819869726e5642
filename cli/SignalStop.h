#pragma once

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

// Turns Ctrl-C, SIGTERM and SIGHUP into a stop request for the work under
// way, so that an interrupted run cleans up (its scratch file goes) instead
// of dying half way. While the object lives, the signals are blocked in the
// constructing thread and in every thread it starts afterwards, and a thread
// of its own waits for them.
class SignalStop {
public:
    explicit SignalStop(std::function<void()> requestStop);
    ~SignalStop();
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

    // The signal that asked for the stop, or 0.
    int Signal() const { return m_signal.load(); }

private:
    void Wait();

    std::function<void()> m_requestStop;
    sigset_t m_oldMask;
    std::atomic<int> m_signal{0};
    std::thread m_waiter;
};
