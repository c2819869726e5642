#pragma once

#include <functional>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs `body` in a forked child and returns how the child ended, as waitpid
// tells it (WIFEXITED, WTERMSIG…), or -1 when no child could be made. The
// child ends with _exit, so nothing of the test program runs twice.
inline int RunInChildForStatus(const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0)
        _exit(body());
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return status;
}

// Runs `body` in a forked child and returns what it returned as the child's
// exit status, or -1 when the child did not exit normally.
inline int RunInChild(const std::function<int()>& body)
{
    const int status = RunInChildForStatus(body);
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Drops the calling process to the unprivileged user nobody (uid and gid
// 65534, no supplementary groups). Tests run as root in CI, where permission
// bits deny nothing; a child that has dropped meets them for real. A process
// that is not root meets them already and stays as it is.
inline bool DropToNobody()
{
    constexpr uid_t kNobody = 65534;
    if (geteuid() != 0)
        return true;
    return setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0;
}
