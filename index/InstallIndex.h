#pragma once

#include "index/IndexFiles.h"
#include "platform/Result.h"

#include <string>
#include <vector>

// Puts a finished index in place: `newFile` replaces `target` atomically, so
// that at every moment `target` is either the old index or the whole new one.
// The new file is flushed to disk first; across file systems it is copied
// into target's folder (as a locked scratch file, flushed as well) and then
// renamed over the target. Target's folder is made (mode 0700) when missing.
//
// `companionSuffixes` names the files that travel with the index (".image"
// for the search image): for each, `newFile` + suffix, when it exists, is put
// in place at `target` + suffix before the index itself; when it does not,
// the target's old one is removed once the new index is in place, since it
// belonged to the index just replaced.
//
// The files that belong to the old index's file alone (SQLite's journals, the
// overlay of rows changed in place) are removed before the new index arrives,
// while the old index is held against every writer (see IndexTable), so that
// none of them is ever found beside the new one. A change a writer was killed
// in the middle of is undone in the old index first.
//
// Done when `newFile` and its companions are gone; else the system's reason,
// the old index untouched (its searches may go through SQL until its overlay
// is written again) and `newFile` left where it was.
Status InstallIndex(const std::string& newFile, const std::string& target,
                    const std::vector<std::string>& companionSuffixes = {index_files::kImageSuffix});

// One step of the above, for one file: flushes `from` and renames it to `to`
// (by way of a flushed copy in to's folder when they are on different file
// systems). Done when `to` is the file that `from` was; else the system's
// reason, both left as they were.
Status PutFileInPlace(const std::string& from, const std::string& to);

// Writes what the system still holds of the file at `path` to its disk, so
// that a later install of it has less to wait for. False when that failed.
bool FlushFile(const std::string& path);
