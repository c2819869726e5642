#pragma once

#include "store/SearchImageBuilder.h"

#include <atomic>
#include <string>

struct sqlite3;

// Lays out every row of the index open on `db` in `builder`, in table order,
// and its binding with them, read in one transaction so they agree. False
// with the reason in `error` when the table cannot be read or `stop` was set.
bool BuildImageFromTable(sqlite3* db, const std::string& indexPath, SearchImageBuilder& builder, std::string& error,
                         const std::atomic<bool>* stop = nullptr);

// Writes `builder`'s image as `target`: into a new file of its own in
// target's folder (created exclusively, mode 0600), flushed, then renamed
// over `target`, so a reader finds the old image or the whole new one. False
// with the reason in `error`; nothing is left behind then.
bool WriteImageFile(SearchImageBuilder& builder, const std::string& target, std::string& error);

// Puts the image of the new index `newIndex` (written beside it by its run)
// in place beside `target`, flushed first, ahead of the index itself: a
// reader that finds the new index then finds its image too. Until the index
// follows, the new image is refused by the old index (their stamps differ)
// and searches go through SQL. Across file systems the image is copied
// beside the target first. Without an image of the new index, or when it
// cannot be put in place, the index is installed without one: readers then
// rebuild it. Never fails the install; the new index's image is gone after.
void InstallImageBeside(const std::string& newIndex, const std::string& target);
