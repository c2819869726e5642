#pragma once

#include "store/SearchImageFormat.h"

#include <cstdint>
#include <string>

struct sqlite3;

// How a search image is tied to the one index file it was made from.
//
// The indexing run writes a random stamp into the index's SQLite header
// (user_version, a field of the file header that no table's rows touch) and
// the same stamp into the image. A reader pairs an image with an index only
// when the stamps agree, read through the connection it searches with, so it
// never joins an image to another index's rows: not after a crash between
// the two renames of an install, nor when an older program replaced the
// index (its index has no stamp), nor with an image of another run.
//
// A stamp rather than the file's size and time: the table of an index may
// later be changed in place by a writer of ours, which then keeps the image
// truthful itself (by the image's own record of changed rows, or a new
// stamp), and a copy of the index file still carries its stamp. Device and
// inode are not part of it for the same reason. An index without a stamp
// (made by an older program) is bound by its device, inode, size and
// modification time instead, which is all that can be known of it without
// writing to it.

// What the image's file name adds to its index's.
constexpr const char* kImageSuffix = ".image";

// The image file that goes with the index at `indexPath`.
std::string ImagePathOf(const std::string& indexPath);

// The binding of the index open on `db`, whose file is `indexPath`. False
// when it cannot be read.
bool ReadBinding(sqlite3* db, const std::string& indexPath, image_format::Binding& binding);

bool SameBinding(const image_format::Binding& a, const image_format::Binding& b);

// A new random stamp, never 0.
std::uint32_t NewStamp();
