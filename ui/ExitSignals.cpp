/*
 * Carries signals out of handler context through a pipe: OnSignal writes one byte, the notifier
 * wakes OnReadable, and that emits the number. The handler finds the pipe through g_writeFd, which
 * is set before the handlers go in and cleared after they are put back.
 */
#include "ui/ExitSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
int g_writeFd = -1;
struct sigaction g_previous[std::size(kSignals)];

void OnSignal(int signal)
{
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(g_writeFd, &number, 1);
    errno = saved;
}

} // namespace

ExitSignals::ExitSignals(QObject* parent) : QObject(parent)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return; // the default actions stay: the program ends as before
    m_read.Reset(fds[0]);
    m_write.Reset(fds[1]);
    g_writeFd = m_write.Get();
    m_notifier = std::make_unique<QSocketNotifier>(m_read.Get(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &ExitSignals::OnReadable);

    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &action, &g_previous[i]);
}

ExitSignals::~ExitSignals()
{
    // Without a pipe no handler was installed, so g_previous holds nothing to restore.
    if (!m_write.IsOpen())
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
    g_writeFd = -1;
}

void ExitSignals::OnReadable()
{
    unsigned char number = 0;
    // Drains every waiting byte; the non-blocking read fails once the pipe is empty, ending the
    // loop.
    while (read(m_read.Get(), &number, 1) == 1)
        emit received(number);
}
