#pragma once

#include "image/SortOrders.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// What the command line asks for, as parsed from argv; nothing here touches
// the disk or the index.
struct CommandLine {
    enum class Command { None, Help, Version, Index, Search };

    Command command = Command::None;
    std::string databasePath;       // --db FILE; empty for Lumidex's own index
    std::vector<std::string> roots; // index --root DIR…; empty for every fixed drive
    std::vector<std::string> excluded; // index --exclude PATH_OR_GLOB…, as given
    bool useSettings = false;       // index --settings: the settings file applies to a --db index too
    int category = 0;               // search --category, as a FileType code (0 for all)
    bool nulSeparated = false;      // search -0
    std::optional<SortColumn> sort; // search --sort; none: table order
    bool reverse = false;           // search --reverse
    bool rank = false;              // search --rank: the best first
    std::size_t limit = 0;          // search --limit N: the first N (after sorting or ranking); 0 for all
    bool longFormat = false;        // search -l: size, time and path
    std::string text;               // search QUERY…, joined by spaces
    std::string error;              // set when the arguments are unusable
};

// Reads `argv` in the manner of the GNU tools: options and operands in any
// order, "--opt=value" or "--opt value", "--" ending the options, and
// --help / --version winning over everything else.
CommandLine ParseCommandLine(int argc, const char* const* argv);

// The column of a --sort key ("name", "folder", "size", "modified").
std::optional<SortColumn> SortColumnOfName(const std::string& name);

// The FileType code of a category name ("all", "documents", "programs",
// "images", "music", "archives"), or -1 for any other name.
int CategoryOfName(const std::string& name);
