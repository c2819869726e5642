#pragma once

#include <string>
#include <string_view>

// The files that live beside an index, named by the index's own name and a
// suffix, and travel or go with it.
namespace index_files {

// The search image of the index, and the overlay of the rows changed in
// place since the image was made.
constexpr const char* kImageSuffix = ".image";
constexpr const char* kOverlaySuffix = ".overlay";
// SQLite's own: the rollback journal, and the files of its other modes.
constexpr const char* kJournalSuffixes[] = {"-journal", "-wal", "-shm"};

} // namespace index_files

inline std::string ImagePathOf(const std::string& indexPath) { return indexPath + index_files::kImageSuffix; }
inline std::string OverlayPathOf(const std::string& indexPath) { return indexPath + index_files::kOverlaySuffix; }

// Whether `name`, in the folder of the index whose file is named `indexName`,
// is one the program keeps there: the index itself, SQLite's journals, its
// search image and overlay and the files those are written into first, and
// an indexing run's scratch files with theirs. None of them is ever a row of
// an index: each changes with every write of the program's own, or is gone
// once the run that made it ends.
bool IsOwnFileName(std::string_view indexName, std::string_view name);
