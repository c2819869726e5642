/*
 * Works out where the index, its temporary files and the timings live, from the user's
 * environment, and makes missing folders private to the user. The data paths build on one another:
 * data home, program folder, file name. An empty string stands for "no usable place" and is passed
 * up each step, so callers must test for it.
 */
#include "app/DataLocations.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <random>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kPrivateFolderMode = 0700;

bool IsAbsolute(const char* path) { return path && path[0] == '/'; }

std::string HomeFolder()
{
    // A relative or empty HOME is skipped and the user database asked instead, so the result is
    // absolute or empty.
    if (const char* home = std::getenv("HOME"); IsAbsolute(home))
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && IsAbsolute(entry->pw_dir))
        return entry->pw_dir;
    return {};
}

std::string DataHome()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); IsAbsolute(xdg))
        return xdg;
    std::string home = HomeFolder();
    return home.empty() ? home : home + "/.local/share";
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string TempFolder()
{
    if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && *tmpdir && IsFolder(tmpdir))
        return tmpdir;
    return IsFolder("/tmp") ? "/tmp" : std::string();
}

unsigned RandomNumber()
{
    unsigned value = 0;
    // GRND_NONBLOCK fails rather than waits while the kernel's random pool is not ready;
    // random_device then takes over.
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof value))
        return value;
    static std::random_device device;
    return device();
}

} // namespace

// A fresh account often has no ~/.local/share yet, so every missing folder is made.
bool MakePrivateFolders(const std::string& path)
{
    if (path.empty())
        return false;
    if (mkdir(path.c_str(), kPrivateFolderMode) == 0)
        return true;
    if (errno == EEXIST)
        return IsFolder(path);
    if (errno != ENOENT)
        return false;
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0)
        return false;
    // With /home/u/.local missing, /home/u/.local/share/Lumidex recurses twice, makes .local, then
    // share and Lumidex as the calls return.
    if (!MakePrivateFolders(path.substr(0, slash)))
        return false;
    // EEXIST can still be success here: another process may have made the folder since the first
    // try.
    return mkdir(path.c_str(), kPrivateFolderMode) == 0 || (errno == EEXIST && IsFolder(path));
}

std::string GetDataFolder(bool create)
{
    const std::string dataHome = DataHome();
    if (dataHome.empty())
        return {};
    std::string folder = dataHome;
    if (folder.back() != '/')
        folder += '/';
    folder += "Lumidex";
    if (create && !MakePrivateFolders(folder))
        return {};
    return folder;
}

std::string GetDatabasePath(bool createFolder)
{
    const std::string folder = GetDataFolder(createFolder);
    return folder.empty() ? folder : folder + "/Lumidex.db";
}

std::string GetTempDatabasePath()
{
    std::string folder = TempFolder();
    if (folder.empty())
        return {};
    if (folder.back() != '/')
        folder += '/';

    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "Lum%08x.tmp", RandomNumber());
        const std::string path = folder + name;
        // O_EXCL creates the file or fails, which reserves the name against other processes. The
        // empty file stays for the caller.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            return path;
        }
        // Only a taken name is worth another try.
        if (errno != EEXIST)
            return {};
    }
    return {};
}

std::string GetTimingsPath()
{
    const std::string folder = GetDataFolder(false);
    return folder.empty() ? folder : folder + "/timings.txt";
}
