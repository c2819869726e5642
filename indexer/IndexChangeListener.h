#pragma once

#include <cstdint>
#include <vector>

// What one committed batch of live changes did to the index's rows, by id.
// A row is in at most one list. Rows inside a renamed folder keep their ids
// and their rows; only the folder rows, whose names are full paths, change.
struct IndexChanges {
    std::vector<std::int64_t> added;   // new rows (ids above every earlier one)
    std::vector<std::int64_t> changed; // rows whose name, parent, type, size or time changed
    std::vector<std::int64_t> removed; // rows no longer in the table

    bool Empty() const { return added.empty() && changed.empty() && removed.empty(); }
};

// Told of every batch of changes the live index applies, so that a view of
// the rows held elsewhere (the search image) can follow.
class IndexChangeListener {
public:
    virtual ~IndexChangeListener() = default;
    // After the batch is committed, on the thread that applied it.
    virtual void OnIndexChanged(const IndexChanges& changes) = 0;
};
