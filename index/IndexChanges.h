#pragma once

#include <cstdint>
#include <vector>

// What one committed batch of changes in place did to the index's rows, by
// id. A row is in at most one list. Rows inside a renamed folder keep their
// ids and their rows; only the folder rows, whose names are full paths, change.
struct IndexChanges {
    std::vector<std::int64_t> added;   // new rows (ids above every earlier one)
    std::vector<std::int64_t> changed; // rows whose name, parent, type, size or time changed
    std::vector<std::int64_t> removed; // rows no longer in the table
};
