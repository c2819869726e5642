#pragma once

#include <string>
#include <vector>

// What an index holds: the folders walked and what is left out of them. The
// same value drives an indexing run and the live index, whether it comes from
// the settings file, the command line or both.
struct IndexScope {
    // The folders walked, each as a root; empty: every local disk.
    std::vector<std::string> folders;
    // Walked as roots of their own besides (a removable disk or a network
    // share the user wants found); one that is not there is passed over.
    std::vector<std::string> extraFolders;
    // Never entered nor recorded, nor anything below them.
    std::vector<std::string> excludedFolders;
    // Patterns (fnmatch(3)) of own names never recorded, nor anything below
    // a folder of such a name.
    std::vector<std::string> excludedNames;

    bool operator==(const IndexScope&) const = default;
};
