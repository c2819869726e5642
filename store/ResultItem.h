#pragma once

#include "store/SharedText.h"

#include <cstdint>
#include <vector>

// One search result. `filename` is the row's name (a folder row's full path);
// `path` is the full path of the folder that holds it, shared with the other
// results from the same folder. Both are null only when the column was NULL.
// A record depends on nothing of the database it came from.
struct ResultItem {
    SharedText filename;
    SharedText path;
    std::int32_t type = 0;
    std::int64_t size = 0;
    std::int64_t mdate = 0;
};

// The results of one search, in the order SQLite yielded them.
using ResultList = std::vector<ResultItem>;
