#pragma once

#include "platform/PageAllocator.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

// The orders the results list can be sorted in, one per column, worked out
// once when an image is written and kept as a rank per row: sorting a
// million results by a column is then a pass over integers, never a
// comparison of names.
//
// Each is a total order (rows equal in every value go by row number):
//  - Name: the folded own name in natural order (NaturalOrder.h), then the
//    own name's bytes, then the folder's path, then the row number.
//  - Folder: the folder's path (CompareNaturalPaths; a root has none and
//    comes first), then as Name.
//  - Size: folders first, in Name order whatever size they hold, then files
//    by size, then as Name.
//  - Modified: the modification time, then as Name.
enum class SortColumn { Name, Folder, Size, Modified };

// Views of an image's rows (or of the arrays its builder gathers), as laid
// out in SearchImageFormat.h: the stored names (a folder's full path, a
// root's mount path) and the folded own names (each followed by a NUL), with
// rows + 1 offsets into each. A parent beyond the rows counts as none, and
// offsets are kept to their blobs, so a damaged image gives odd orders but
// never a fault.
struct OrderColumns {
    std::uint32_t rows = 0;
    const std::uint32_t* parents = nullptr;
    const std::int32_t* types = nullptr; // 0 is a folder
    const std::int64_t* sizes = nullptr;
    const std::int64_t* mdates = nullptr;
    const std::uint32_t* nameOffsets = nullptr;
    std::string_view names;
    const std::uint32_t* foldedOffsets = nullptr;
    std::string_view folded;
};

// rank[row] is the row's place in its column's rising order: each array is
// a permutation of 0..rows-1.
struct SortRanks {
    PageVector<std::uint32_t> name;
    PageVector<std::uint32_t> folder;
    PageVector<std::uint32_t> size;
    PageVector<std::uint32_t> modified;
};

// The four orders of `columns`' rows, on up to `threads` threads.
SortRanks ComputeSortRanks(const OrderColumns& columns, unsigned threads);

// `rows` (distinct rows of one image, each below `totalRows`, its row count)
// in the order of `rank` (one of its SortRanks arrays), rising or falling.
// Any number of rows, from none to all of them.
std::vector<std::uint32_t> SortByRank(std::span<const std::uint32_t> rows, const std::uint32_t* rank,
                                      std::uint32_t totalRows, bool descending);

// What the orders compare of a row. `folded` without its NUL; `folderPath`
// is the parent's stored name, empty for a root.
struct RowValues {
    std::string_view folded;
    std::string_view ownName;
    std::string_view folderPath;
    bool isFolder = false;
    std::int64_t size = 0;
    std::int64_t mdate = 0;
};

// The values of `row` of `columns`.
RowValues ValuesOf(const OrderColumns& columns, std::uint32_t row);

// <0, 0 or >0 as row `a` sorts before, with or after row `b` by `column`: the
// order of the ranks, for rows without one (changed since their image was
// made), so that such a row can be placed among ranked rows by a binary
// search over them. 0 only for rows equal in every value: the ranks then go
// by row number, which says nothing about rows of two different images, so
// a row of another image may land on either side of its equal.
int CompareRows(SortColumn column, const RowValues& a, const RowValues& b);
