#include "platform/ThreadPriority.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// From the kernel's ioprio interface, which glibc does not wrap.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;

constexpr int kBackgroundNice = 10;
constexpr int kIdleNice = 19;

void LowerThreadTo(int niceness)
{
    // On Linux a thread id addresses that one thread for both calls.
    const pid_t tid = gettid();

    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (errno != 0 || nice < niceness)
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), niceness);

    syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, kIoprioClassIdle << kIoprioClassShift);
}

} // namespace

void LowerThreadPriority() { LowerThreadTo(kBackgroundNice); }

void IdleThreadPriority() { LowerThreadTo(kIdleNice); }
