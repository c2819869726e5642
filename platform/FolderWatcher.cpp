/*
 * Carries the waiting, waking and budget logic shared by the fanotify and inotify watchers, which
 * supply AddWatch and ParseEvents. Wait polls the notification descriptor together with two
 * eventfds, one for stopping and one for waking, then drains the queue in bounded batches through
 * ReadEvents. OpenFolderWatcher tries fanotify first and falls back to inotify.
 */
#include "platform/FolderWatcher.h"

#include "platform/FanotifyWatcher.h"
#include "platform/InotifyWatcher.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Both kernels hand out whole records only, and each fits many times over.
constexpr std::size_t kReadSize = 64 * 1024;

} // namespace

FolderWatcher::FolderWatcher(UniqueFd fd, std::size_t budget)
    : m_fd(std::move(fd)), m_stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_buffer(kReadSize), m_budget(budget)
{
}

int FolderWatcher::Add(int folderFd)
{
    if (WatchCount() >= m_budget) {
        errno = ENOSPC;
        return -1;
    }
    return AddWatch(folderFd);
}

FolderWatcher::WaitResult FolderWatcher::Wait(std::vector<WatchEvent>& events, int timeoutMs)
{
    pollfd fds[3] = {{m_fd.Get(), POLLIN, 0}, {m_stop.Get(), POLLIN, 0}, {m_wake.Get(), POLLIN, 0}};
    for (;;) {
        // A signal restarts the poll with the full timeout.
        const int ready = poll(fds, 3, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return WaitResult::Failed;
        // Tested before the other descriptors, so a stop wins over queued events and a pending
        // wake.
        if (fds[1].revents != 0)
            return WaitResult::Stopped;
        if (ready == 0)
            return WaitResult::TimedOut;
        if (fds[2].revents != 0) {
            std::uint64_t count = 0;
            // Reading resets the counter to zero, so several Wakes before this point end one Wait.
            // Left unread, it would make every later poll return at once.
            [[maybe_unused]] const ssize_t taken = read(m_wake.Get(), &count, sizeof count);
            // When events came too, control goes on to read them and the result is Events.
            if (fds[0].revents == 0)
                return WaitResult::Woken;
        }
        if (fds[0].revents & (POLLERR | POLLNVAL)) {
            errno = EIO;
            return WaitResult::Failed;
        }
        return ReadEvents(events) ? WaitResult::Events : WaitResult::Failed;
    }
}

bool FolderWatcher::ReadEvents(std::vector<WatchEvent>& events)
{
    // Counts only what this call appended, not what the caller already held. The bound is tested
    // between reads, so the last read may carry the batch past it.
    for (const std::size_t start = events.size(); events.size() - start < kMaxEventsPerWait;) {
        const ssize_t got = read(m_fd.Get(), m_buffer.data(), m_buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        // EAGAIN means the queue is drained, which is success even when nothing was appended.
        if (got < 0)
            return errno == EAGAIN;
        if (got == 0)
            return true;
        ParseEvents(m_buffer.data(), static_cast<std::size_t>(got), events);
    }
    return true;
}

void FolderWatcher::ReadAhead(std::vector<WatchEvent>& events)
{
    constexpr std::size_t kMostEventsHeld = 262144;
    // Tested once before reading, so the vector can end above the bound by about one batch.
    if (events.size() < kMostEventsHeld)
        ReadEvents(events);
}

void FolderWatcher::Stop()
{
    // The counter is never read back, so it stays readable for good.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_stop.Get(), &one, sizeof one);
}

void FolderWatcher::Wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(m_wake.Get(), &one, sizeof one);
}

std::size_t HalfOfLimit(const char* limitPath, std::size_t fallback)
{
    std::ifstream file(limitPath);
    long long limit = 0;
    // An unreadable, non-numeric or non-positive limit gives the fallback. Halving rounds down, so
    // 8193 gives 4096.
    if (!(file >> limit) || limit <= 0)
        return fallback;
    return static_cast<std::size_t>(limit / 2);
}

Result<std::unique_ptr<FolderWatcher>> OpenFolderWatcher(std::size_t budget)
{
    // The one place the switch is read: a test or bench of the whole program
    // holds its budget to a share of a small tree's folders.
    if (const char* wanted = std::getenv("LUMIDEX_WATCH_BUDGET"); budget == 0 && wanted != nullptr) {
        char* end = nullptr;
        const unsigned long long value = std::strtoull(wanted, &end, 10);
        // Only a value that is a number to its end counts: "12x" stops at the x and leaves the
        // budget at 0, the default.
        if (end != wanted && *end == '\0')
            budget = static_cast<std::size_t>(value);
    }
    std::unique_ptr<FolderWatcher> watcher = FanotifyWatcher::Open(budget);
    if (watcher)
        return watcher;
    // Saved before the second attempt, which can overwrite errno, so that the message can give
    // both reasons.
    const int fanotifyError = errno;
    watcher = InotifyWatcher::Open(budget);
    if (!watcher) {
        const int inotifyError = errno;
        return Error(std::string("Cannot watch folders for changes: ") + std::strerror(inotifyError) +
                         " (fanotify: " + std::strerror(fanotifyError) + ")",
                     CodeOfErrno(inotifyError));
    }
    return watcher;
}
