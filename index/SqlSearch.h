#pragma once

#include "index/Timing.h"
#include "platform/Result.h"

#include <cstdint>
#include <functional>
#include <string_view>

struct sqlite3;

// A search of the index through SQL: every row joined with its folder's row,
// in table order. It is the path a search takes while an index has no search
// image of its own; the caller says which rows it wants, so that it means
// exactly what the search from an image means.
//
// The caller's test runs inside SQLite on each row's own columns, before the
// row's folder is looked up (unless the test needs the folder's path), so a
// search costs one pass over the table and a lookup per row found.
class SqlSearch {
public:
    // A row's columns as the test sees them: its stored name (a folder's full
    // path), type, size and time, and its folder's path when asked for.
    struct Candidate {
        std::string_view name;
        int type;
        std::int64_t size;
        std::int64_t mdate;
        std::string_view folder; // only when the test asked for it
    };
    using Test = std::function<bool(const Candidate&)>;

    // A row found: its id, the id and path of its folder, and its columns.
    struct Found {
        std::int64_t id;
        std::int64_t parent;
        std::string_view folder;
        bool nullFolder;
        std::string_view name;
        bool nullName;
        int type;
        std::int64_t size;
        std::int64_t mdate;
    };
    using Sink = std::function<void(const Found&)>;

    // The search keeps its timers (SearchTimer) in `timings`, as the search
    // from an image does.
    SqlSearch(sqlite3* db, TimingTable& timings) : m_db(db), m_timings(timings) {}

    // Every row of category `category` (0 for all) with a folder row whose
    // name is not NULL and that `test` takes, handed to `sink` in table
    // order. `keepGoing` (may be empty) is asked now and then; when it says
    // no the search ends with Stopped.
    Status Run(int category, bool testNeedsFolder, const Test& test, const Sink& sink,
               const std::function<bool()>& keepGoing = {});

private:
    sqlite3* m_db;
    TimingTable& m_timings;
};
