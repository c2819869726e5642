#pragma once

#include "support/ChildProcess.h"

#include <filesystem>
#include <functional>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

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

// What a child held to no new thread ends with when `body` throws.
constexpr int kThrewWithoutThreads = 76;

// Runs `body` in a forked child that can start no thread, and returns what it
// returned, kThrewWithoutThreads when it threw (a thread refused that ended
// the work), kCannotForbidThreads when the child could not be held to no new
// thread, or -1 when it did not exit normally.
inline int RunWithoutThreads(const std::function<int()>& body)
{
    return RunInChild([&] {
        if (!ForbidNewThreads())
            return kCannotForbidThreads;
        try {
            return body();
        } catch (...) {
            return kThrewWithoutThreads;
        }
    });
}

// Hands `folder` and everything in it to nobody, when the test runs as root,
// so that a child held to no new thread (which runs as nobody) can read and
// write there as the test itself can.
inline void GiveToNobody(const std::filesystem::path& folder)
{
    constexpr uid_t kNobody = 65534;
    if (geteuid() != 0)
        return;
    static_cast<void>(chown(folder.c_str(), kNobody, kNobody));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        static_cast<void>(lchown(entry.path().c_str(), kNobody, kNobody));
}
