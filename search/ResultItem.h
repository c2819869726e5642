#pragma once

#include <cstdint>
#include <string_view>

// One row of a result list as it shows: views into the list's image, valid
// while the list lives. `filename` is the row's own name (a folder's after
// its last '/'), `path` the full path of the folder that holds it.
struct ResultItem {
    std::string_view filename;
    std::string_view path;
    int type = 0;
    std::int64_t size = 0;
    std::int64_t mdate = 0;
};
