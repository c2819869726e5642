#pragma once

#include "support/ChildProcess.h"

#include <functional>
#include <pthread.h>
#include <sys/resource.h>

// What a child that cannot be held to no new thread ends with: the test that
// made it skips.
constexpr int kCannotForbidThreads = 77;

// Holds the calling process to the threads and processes it has: no new one
// can be started (RLIMIT_NPROC of 0). The kernel does not hold root to that
// limit, so a process that is root first drops to nobody (see DropToNobody),
// before the limit is set: dropping to a user already beyond it would mark
// the process, and its next exec would fail. For a forked child alone. False
// when the limit cannot be set or does not hold (a thread can still be
// started), or privileges cannot be dropped.
inline bool ForbidNewThreads()
{
    const rlimit none{0, 0};
    if (!DropToNobody() || setrlimit(RLIMIT_NPROC, &none) != 0)
        return false;
    pthread_t probe;
    if (pthread_create(&probe, nullptr, [](void*) -> void* { return nullptr; }, nullptr) == 0) {
        pthread_join(probe, nullptr);
        return false;
    }
    return true;
}

// Runs `body` in a forked child that can start no thread, and returns what it
// returned, kCannotForbidThreads when the child could not be held to that, or
// -1 when it did not exit normally.
inline int RunWithoutThreads(const std::function<int()>& body)
{
    return RunInChild([&] { return ForbidNewThreads() ? body() : kCannotForbidThreads; });
}
