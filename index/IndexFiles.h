#pragma once

#include <string>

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
