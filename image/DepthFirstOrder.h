#pragma once

#include "image/SearchImageFormat.h"
#include "platform/PageAllocator.h"

#include <cstdint>

// An image's rows in depth-first order: each folder followed at once by
// every row below it, a folder's own rows in table order. Whatever lies
// below a folder is then one stretch of that order, so the rows under the
// few folders a path names are read as a few stretches instead of by
// telling every row of the image.
//
// A row whose parent is not a folder row (a root, or a row of a damaged
// table) starts a tree of its own. A folder that is its own ancestor (a
// table whose parents run in a circle) cannot be placed: the order is then
// not made at all.
struct DepthFirstOrder {
    PageVector<std::uint32_t> rows;                  // by place: the row there
    PageVector<image_format::SubtreeSpan> subtrees; // by row: its place, and the place past its last row below
};

// The order of `rows` rows, whose parents (one beyond the rows or more for
// none) and types (0 a folder) are given; empty when a circle of parents
// leaves rows out.
DepthFirstOrder ComputeDepthFirstOrder(const std::uint32_t* parents, const std::int32_t* types, std::uint32_t rows);
