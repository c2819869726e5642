#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

// What a walk of the disk leaves out: excluded folders by their path (the
// folder and everything below it) and excluded names by pattern (fnmatch(3)
// against an entry's own name), and the roots of the run, each walked as its
// own and never entered from another one. Nothing left out is listed,
// recorded or watched. Immutable once made, so that the walk, the live index
// and the window may share copies.
class Exclusions {
public:
    Exclusions() = default;
    // Folders are made absolute and plain: symbolic links resolved where the
    // folder exists, else "." and ".." and repeated or trailing slashes taken
    // out. Empty entries are passed over.
    Exclusions(const std::vector<std::string>& folders, const std::vector<std::string>& names);

    // The same exclusions for a run over `roots`: a root inside an excluded
    // folder is dropped from `roots`, as is a repeat of an earlier one.
    Exclusions ForRoots(std::vector<std::string>& roots) const;

    // Nothing is left out, and no root is skipped from another.
    bool IsEmpty() const { return m_skipped.empty() && m_nameList.empty(); }
    const std::vector<std::string>& Folders() const { return m_folderList; }
    const std::vector<std::string>& Names() const { return m_nameList; }

    // The folder at `path` (as the walk writes it) is not entered from its
    // parent: it is excluded, or a root walked on its own.
    bool SkipsFolder(std::string_view path) const
    {
        return !m_skipped.empty() && m_skipped.count(path) != 0;
    }
    // An entry named `name` (a NUL-terminated own name) is left out.
    bool SkipsName(std::string_view name) const
    {
        return (!m_names.empty() || !m_patterns.empty()) && MatchesName(name);
    }
    // A row of an index at `path` (a folder's full path) lies in what is left
    // out: an excluded folder or a name on the way down to it from its root
    // is. For an index made before the exclusions changed.
    bool LeavesOut(std::string_view path) const;

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
    };
    using Set = std::unordered_set<std::string, Hash, std::equal_to<>>;

    bool MatchesName(std::string_view name) const;
    // The longest root that holds `path`, or "/" when none does.
    std::string_view RootOf(std::string_view path) const;

    std::vector<std::string> m_folderList; // as made plain, in the order given
    std::vector<std::string> m_nameList;
    std::vector<std::string> m_roots;
    Set m_folders;                       // the excluded folders
    Set m_skipped;                       // the excluded folders and the roots
    Set m_names;                         // names without a wildcard, compared whole
    std::vector<std::string> m_patterns; // the others, for fnmatch
};

// `path` absolute and plain: symbolic links resolved when it exists, else
// taken lexically against the working folder; no trailing slash but for "/".
std::string PlainFolderPath(const std::string& path);
