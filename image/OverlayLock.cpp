#include "image/OverlayLock.h"

#include <cerrno>
#include <chrono>
#include <sys/file.h>
#include <thread>

OverlayLock::OverlayLock(int fd) : m_fd(fd)
{
    int rc;
    while ((rc = flock(m_fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    m_held = rc == 0;
}

OverlayLock::~OverlayLock()
{
    if (m_held)
        flock(m_fd, LOCK_UN);
}

OverlayLock::Writer OverlayLock::WaitForWriter(int fd, std::chrono::steady_clock::time_point deadline)
{
    const auto free = [fd] {
        if (flock(fd, LOCK_SH | LOCK_NB) != 0)
            return errno != EWOULDBLOCK; // a file that cannot be locked has no writer to wait for
        flock(fd, LOCK_UN);
        return true;
    };
    if (free())
        return Writer::None;
    // The overlay of a batch takes a few milliseconds as a rule.
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (free())
            return Writer::Done;
    }
    return Writer::Writing;
}
