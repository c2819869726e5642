/*
 * Makes, recognises and removes temporary files whose names are a fixed prefix, random hexadecimal
 * digits and a fixed suffix. A lock on the open descriptor marks a file as in use: creation takes
 * it and the object holds it until the descriptor is closed. The sweep goes through a folder by
 * name, passes over files it cannot lock, and then deals with companions left alone. The name
 * checks and the creation share the same constants, so a change to the name's form must keep them
 * in step.
 */
#include "index/ScratchFile.h"

#include "platform/LeftoverFile.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kHexDigits = 8;
constexpr const char kPrefix[] = "Lum";
constexpr const char kSuffix[] = ".tmp";

unsigned RandomNumber()
{
    unsigned value = 0;
    // GRND_NONBLOCK makes the call fail rather than wait when the kernel's random pool is not
    // ready yet; a failure or a short read falls through to the device below.
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
        return value;
    static std::random_device device;
    return device();
}

// Companions first, the scratch file itself last: a companion without its
// scratch file is then always a leftover.
void RemoveWithCompanions(int dirFd, const std::string& path)
{
    for (const char* suffix : ScratchFile::kCompanionSuffixes)
        unlinkat(dirFd, (path + suffix).c_str(), 0);
    unlinkat(dirFd, path.c_str(), 0);
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

} // namespace

bool IsScratchName(const std::string& name)
{
    const std::size_t prefix = sizeof kPrefix - 1, suffix = sizeof kSuffix - 1;
    // The length is tested first: compare() throws when its start lies past the end of a short
    // name. A match has 3 + 8 + 4 = 15 characters, such as "Lum0012ab9f.tmp".
    if (name.size() != prefix + kHexDigits + suffix || name.compare(0, prefix, kPrefix) != 0 ||
        name.compare(prefix + kHexDigits, suffix, kSuffix) != 0)
        return false;
    // Lower case only, as "%08x" writes the digits.
    for (std::size_t i = prefix; i < prefix + kHexDigits; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'f')))
            return false;
    return true;
}

bool IsScratchOrCompanionName(std::string_view name)
{
    const std::size_t base = sizeof kPrefix - 1 + kHexDigits + sizeof kSuffix - 1;
    if (name.size() < base || !IsScratchName(std::string(name.substr(0, base))))
        return false;
    const std::string_view rest = name.substr(base);
    return rest.empty() || std::any_of(std::begin(ScratchFile::kCompanionSuffixes),
                                       std::end(ScratchFile::kCompanionSuffixes),
                                       [&](const char* suffix) { return rest == suffix; });
}

ScratchFile::~ScratchFile()
{
    if (!m_kept)
        Remove();
}

bool ScratchFile::Create(const std::string& folder)
{
    Remove();
    m_kept = false;
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "%s%08x%s", kPrefix, RandomNumber(), kSuffix);
        const std::string path = JoinPath(folder, name);
        // O_EXCL makes the open fail on a name already there, even a dangling link, so no existing
        // file is ever opened or emptied.
        UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.IsOpen()) {
            // Only a taken name is worth another number; other failures end the attempts with
            // open's errno.
            if (errno == EEXIST)
                continue;
            return false;
        }
        // A sweep may have found the file between its making and its locking
        // and taken it for a leftover; then it is gone, and another is made.
        while (flock(fd.Get(), LOCK_EX) != 0)
            if (errno != EINTR)
                return false;
        if (!NamesFile(AT_FDCWD, path.c_str(), fd.Get()))
            continue;
        // The members are set only once the file is locked and still in place, so a failed attempt
        // leaves the object empty.
        m_path = path;
        m_fd = std::move(fd);
        return true;
    }
    // The last attempt may have ended without a failing open, so errno is set here for the caller.
    errno = EEXIST;
    return false;
}

void ScratchFile::Remove()
{
    // After a rename the old path may be gone or name another file, which must not be deleted. The
    // descriptor is closed only afterwards, so the lock covers the removal.
    if (m_fd.IsOpen() && NamesFile(AT_FDCWD, m_path.c_str(), m_fd.Get()))
        RemoveWithCompanions(AT_FDCWD, m_path);
    m_fd.Reset();
    m_path.clear();
}

std::size_t SweepScratchFiles(const std::string& folder)
{
    const UniqueFd dirFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.IsOpen())
        return 0;
    // closedir() closes the descriptor its stream was given, so the stream gets a duplicate and
    // dirFd stays usable for the calls below.
    const std::unique_ptr<DIR, DirCloser> dir(fdopendir(dup(dirFd.Get())));
    if (!dir)
        return 0;

    std::size_t removed = 0;
    std::vector<std::string> companions;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (!IsScratchName(name)) {
            const std::string::size_type base = sizeof kPrefix - 1 + kHexDigits + sizeof kSuffix - 1;
            // Set aside until the scan ends, since readdir() gives no order and the scratch file
            // itself may still come.
            if (name.size() > base && IsScratchName(name.substr(0, base)))
                companions.push_back(name);
            continue;
        }
        // A live run holds its lock; a file nobody holds is a leftover.
        struct stat st{};
        if (!LockLeftover(dirFd.Get(), name.c_str(), st).IsOpen())
            continue;
        RemoveWithCompanions(dirFd.Get(), name);
        ++removed;
    }
    // Companions left without their scratch file: an interrupted removal.
    for (const std::string& name : companions) {
        const std::string base = name.substr(0, sizeof kPrefix - 1 + kHexDigits + sizeof kSuffix - 1);
        struct stat st{};
        const bool isCompanion = std::any_of(std::begin(ScratchFile::kCompanionSuffixes),
                                             std::end(ScratchFile::kCompanionSuffixes),
                                             [&](const char* suffix) { return base + suffix == name; });
        // Only ENOENT proves the scratch file gone; another error leaves the companion alone.
        // Those removed during the scan fail the second fstatat, which also fills in the owner
        // compared here.
        if (isCompanion && fstatat(dirFd.Get(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
            fstatat(dirFd.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == geteuid())
            unlinkat(dirFd.Get(), name.c_str(), 0);
    }
    return removed;
}
