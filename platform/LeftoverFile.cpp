/*
 * Opens a file, checks and locks it through its descriptor, then confirms that its name still
 * leads to it.
 */
#include "platform/LeftoverFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

UniqueFd LockLeftover(int dirFd, const char* name, struct stat& status)
{
    UniqueFd fd(openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // The name is compared last: another file may have taken it before the lock was held.
    if (!fd.IsOpen() || fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
        flock(fd.Get(), LOCK_EX | LOCK_NB) != 0 || !NamesFile(dirFd, name, fd.Get()))
        return UniqueFd();
    return fd;
}

bool NamesFile(int dirFd, const char* name, int fd)
{
    struct stat byName{}, byFd{};
    return fstatat(dirFd, name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &byFd) == 0 &&
           byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino;
}
