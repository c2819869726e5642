#include "index/DataLocations.h"

#include "index/ScratchFile.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kPrivateFolderMode = 0700;

bool IsAbsolute(const char* path) { return path && path[0] == '/'; }

std::string HomeFolder()
{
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

// A data folder made by an earlier version, or by hand, may be open to
// others; the index lists every name the user can see, so it is closed to
// them. What the user allows themself stays as it is. A link is the user's
// way of keeping the data elsewhere: the folder it leads to is theirs, and
// keeps its mode.
bool TightenFolder(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return IsFolder(path);
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if ((st.st_mode & 07077) == 0 || st.st_uid != geteuid())
        return true;
    return chmod(path.c_str(), st.st_mode & 0700) == 0;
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
    if (!MakePrivateFolders(path.substr(0, slash)))
        return false;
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
    if (create && (!MakePrivateFolders(folder) || !TightenFolder(folder)))
        return {};
    return folder;
}

std::string GetDatabasePath(bool createFolder)
{
    const std::string folder = GetDataFolder(createFolder);
    return folder.empty() ? folder : folder + "/Lumidex.db";
}

std::string GetTempDatabasePath(ScratchFile& scratch, const std::string& folder)
{
    errno = 0;
    const std::string where = folder.empty() ? GetDataFolder(true) : folder;
    if (where.empty()) {
        if (errno == 0)
            errno = ENOENT; // no home folder to make the data folder in
        return {};
    }
    return scratch.Create(where) ? scratch.Path() : std::string();
}

std::string GetTimingsPath()
{
    const std::string folder = GetDataFolder(false);
    return folder.empty() ? folder : folder + "/timings.txt";
}
