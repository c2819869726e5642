/*
 * Cuts and joins paths as text; both joins run through the one filling `out`.
 */
#include "platform/Paths.h"

std::string FolderOf(std::string_view path)
{
    const std::string_view::size_type slash = path.find_last_of('/');
    if (slash == std::string_view::npos)
        return ".";
    // Cutting "/usr" at its slash, position 0, would leave an empty folder.
    return std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}

std::string JoinPath(std::string_view folder, std::string_view name)
{
    std::string path;
    JoinPath(folder, name, path);
    return path;
}

void JoinPath(std::string_view folder, std::string_view name, std::string& out)
{
    // `name` must not view `out`, which is overwritten before `name` is read.
    out.assign(folder);
    if (!out.empty() && out.back() != '/')
        out += '/';
    out += name;
}
