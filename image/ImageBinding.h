#pragma once

#include "image/SearchImageFormat.h"
#include "index/IndexFiles.h"
#include "platform/Result.h"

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
// A stamp rather than the file's size and time: a copy of the index file
// still carries its stamp, and an install by rename keeps it. Device and
// inode are not part of it for the same reason. An index without a stamp
// (made by an older program) is bound by its device, inode, size and
// modification time instead, which is all that can be known of it without
// writing to it.
//
// With the stamp goes SQLite's file change counter, which every transaction
// that changes the file moves on: an index changed in place after its image
// was made (a writer of ours keeping it up to date between runs) no longer
// matches the image, and searches go through SQL until a new image is made.
// A reader checks it before every search from its image, so it never
// answers from rows the table no longer holds. A writer that changes the
// table in place and keeps the image truthful records the
// counter it leaves in the overlay of the rows it changed (ImageOverlay.h).

// The binding of the index open on `db`, whose file is `indexPath`.
Result<image_format::Binding> ReadBinding(sqlite3* db, const std::string& indexPath);

bool SameBinding(const image_format::Binding& a, const image_format::Binding& b);
