/*
 * Turns the excluded folders and names into plain sets, patterns and lists once, then answers
 * lookups against them. Both the constructor and PlainFolderPath bring folder paths to one
 * spelling, because later tests compare text and never touch the disk. ForRoots copies the object
 * for one run and adds that run's roots, which RootOf and LeavesOut then use to decide where on a
 * path the checking begins.
 */
#include "platform/Exclusions.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fnmatch.h>
#include <memory>
#include <unistd.h>

namespace {

// Whether `path` is `folder` or lies below it.
bool IsWithin(std::string_view path, std::string_view folder)
{
    // The general test below would look for a slash at index 1 and so reject "/home" as lying
    // inside "/".
    if (folder == "/")
        return path.starts_with('/');
    // The character after the prefix must be a slash, so "/home/anna" is not inside "/home/ann".
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

// A pattern without a wildcard or escape names one name, found by a lookup
// rather than a match per entry.
bool IsLiteral(std::string_view name)
{
    return name.find_first_of("*?[\\") == std::string_view::npos;
}

// Works on the text alone, so it also serves a path that does not exist. A ".." at the top is
// dropped: "/a/../../b" becomes "/b".
std::string Lexical(const std::string& path)
{
    std::string absolute = path;
    if (!absolute.starts_with('/')) {
        std::unique_ptr<char, decltype(&std::free)> here(getcwd(nullptr, 0), &std::free);
        absolute = std::string(here ? here.get() : "") + "/" + absolute;
    }
    std::vector<std::string_view> parts;
    std::string_view rest = absolute;
    while (!rest.empty()) {
        const std::size_t slash = std::min(rest.find('/'), rest.size());
        const std::string_view part = rest.substr(0, slash);
        rest.remove_prefix(std::min(slash + 1, rest.size()));
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string plain;
    for (const std::string_view part : parts)
        (plain += '/') += part;
    return plain.empty() ? "/" : plain;
}

} // namespace

std::string PlainFolderPath(const std::string& path)
{
    if (path.empty())
        return path;
    // realpath allocates the result itself when given no buffer, hence the release with free. It
    // fails for a missing folder, and the path is then cleaned as text.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : Lexical(path);
}

Exclusions::Exclusions(const std::vector<std::string>& folders, const std::vector<std::string>& names)
{
    for (const std::string& folder : folders) {
        if (folder.empty())
            continue;
        std::string plain = PlainFolderPath(folder);
        // Two spellings of one folder end up equal here, so the list keeps only the first.
        if (m_folders.insert(plain).second) {
            m_skipped.insert(plain);
            m_folderList.push_back(std::move(plain));
        }
    }
    for (const std::string& name : names) {
        if (name.empty() || std::find(m_nameList.begin(), m_nameList.end(), name) != m_nameList.end())
            continue;
        m_nameList.push_back(name);
        if (IsLiteral(name))
            m_names.insert(name);
        else
            m_patterns.push_back(name);
    }
}

Exclusions Exclusions::ForRoots(std::vector<std::string>& roots) const
{
    Exclusions run = *this;
    std::vector<std::string> kept;
    for (std::string& root : roots) {
        const bool excluded = std::any_of(m_folderList.begin(), m_folderList.end(),
                                          [&](const std::string& folder) { return IsWithin(root, folder); });
        // The comparison is by exact text, and the first of equal roots keeps its place in the
        // order.
        if (!excluded && std::find(kept.begin(), kept.end(), root) == kept.end())
            kept.push_back(std::move(root));
    }
    roots = kept;
    run.m_roots = std::move(kept);
    // A lone root is never met below itself: the walk then looks nothing up.
    if (run.m_roots.size() > 1)
        for (const std::string& root : run.m_roots)
            run.m_skipped.insert(root);
    return run;
}

bool Exclusions::MatchesName(std::string_view name) const
{
    // The exact lookup comes first, so fnmatch runs only for names it did not settle.
    if (m_names.count(name))
        return true;
    if (m_patterns.empty())
        return false;
    // fnmatch takes a NUL-terminated name; a short one is copied on the stack.
    char shortName[256];
    std::string longName;
    const char* terminated = shortName;
    // A name of 255 characters still fits with its terminator; one of 256 goes to the string.
    if (name.size() < sizeof shortName) {
        std::copy(name.begin(), name.end(), shortName);
        shortName[name.size()] = '\0';
    } else {
        longName.assign(name);
        terminated = longName.c_str();
    }
    return std::any_of(m_patterns.begin(), m_patterns.end(),
                       [&](const std::string& pattern) { return fnmatch(pattern.c_str(), terminated, 0) == 0; });
}

std::string_view Exclusions::RootOf(std::string_view path) const
{
    // The view returned points into m_roots or at a literal, so it must not outlive this object.
    std::string_view best = "/";
    for (const std::string& root : m_roots)
        if (root.size() > best.size() && IsWithin(path, root))
            best = root;
    return best;
}

bool Exclusions::LeavesOut(std::string_view path) const
{
    if ((m_folders.empty() && m_nameList.empty()) || !path.starts_with('/'))
        return false;
    const std::string_view root = RootOf(path);
    // Checking starts below the root, whose own name is never tested. For root "/home" and path
    // "/home/ann/x" it starts at 6 and tests "ann", then "x".
    std::size_t at = root == "/" ? 1 : root.size() + 1;
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        const std::string_view name = path.substr(at, end - at);
        // Looks in m_folders and not in m_skipped, since a root walked on its own is not left out
        // of the index.
        if (!name.empty() && (SkipsName(name) || m_folders.count(path.substr(0, end))))
            return true;
        at = end + 1;
    }
    return false;
}
