#include "cli/SignalStop.h"

#include <pthread.h>

namespace {

// Sent by the destructor to end the waiting thread.
constexpr int kQuitSignal = SIGUSR1;

sigset_t WatchedSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, kQuitSignal);
    return set;
}

} // namespace

SignalStop::SignalStop(std::function<void()> requestStop) : m_requestStop(std::move(requestStop))
{
    const sigset_t set = WatchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, &m_oldMask);
    m_watching = m_waiter.Start([this] { Wait(); });
    // Blocked with no one to take them, they would be lost: Ctrl-C would do nothing.
    if (!m_watching)
        pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
}

SignalStop::~SignalStop()
{
    if (!m_waiter.Running())
        return;
    pthread_kill(m_waiter.NativeHandle(), kQuitSignal);
    m_waiter.Join();
    pthread_sigmask(SIG_SETMASK, &m_oldMask, nullptr);
}

void SignalStop::Wait()
{
    const sigset_t set = WatchedSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0 || signal == kQuitSignal)
            return;
        // A second Ctrl-C only repeats the request; the run is already ending.
        int none = 0;
        m_signal.compare_exchange_strong(none, signal);
        m_requestStop();
    }
}
