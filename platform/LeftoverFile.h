#pragma once

#include "platform/UniqueFd.h"

#include <sys/stat.h>

// Files written under a lock (flock) held for as long as their writer works
// on them: one found unlocked was left behind by a writer that died.

// Opens and locks `name` in the folder open at `dirFd` when it is a regular
// file of this user that nobody holds, with its status in `status`; a file
// not open otherwise.
UniqueFd LockLeftover(int dirFd, const char* name, struct stat& status);

// `name` in the folder open at `dirFd` (AT_FDCWD for a path) still names the
// file open at `fd`, not one put in its place since.
bool NamesFile(int dirFd, const char* name, int fd);
