#pragma once

#include <cstddef>

// A folder whose full path would pass this many bytes is recorded and not
// entered: nothing on the desktop opens a path that long, and as every folder
// row holds its full path, it bounds what one folder can add to the index.
constexpr std::size_t kMaxPathBytes = 32 * 1024;
