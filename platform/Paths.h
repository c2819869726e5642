#pragma once

#include <string>
#include <string_view>

// Paths as the index holds them: '/'-separated, a folder without a trailing
// '/' but for the root "/" itself. Plain text work: nothing here looks at
// the disk. Safe from any thread.

// The own name of `path`: what follows its last '/', the whole of it when it
// has none. A view into `path`.
inline std::string_view BaseName(std::string_view path)
{
    const std::string_view::size_type slash = path.find_last_of('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The folder that holds `path`: what comes before its last '/', "/" for an
// entry of the root, and "." (the working folder) for a name without a '/'.
std::string FolderOf(std::string_view path);

// `name` inside `folder`, joined by one '/': "/" + "usr" is "/usr", never
// "//usr". An empty `folder` gives `name` alone.
std::string JoinPath(std::string_view folder, std::string_view name);
// The same, into `out`, whose room is kept: for a caller that joins many.
void JoinPath(std::string_view folder, std::string_view name, std::string& out);
