#pragma once

#include <string>

class ScratchFile;

// Where Lumidex keeps its data. The data folder holds the index and the
// timings file; it is private to the user (0700) because the index lists
// every name the user can see.

// The data folder: $XDG_DATA_HOME/Lumidex when XDG_DATA_HOME is set and
// absolute, else $HOME/.local/share/Lumidex. Created (mode 0700, with any
// missing folders above it) when `create` is set, and an existing one of the
// user's closed to 0700 (not one a link leads to: that one is left as it
// is). Empty when no home is known or the folder cannot be made. The scratch
// files of new indexes live here too (ScratchFile).
std::string GetDataFolder(bool create);

// Makes `path` and any missing folders above it, each with mode 0700. True
// when `path` is a folder afterwards.
bool MakePrivateFolders(const std::string& path);

// The index file, "Lumidex.db" in the data folder. With `createFolder` the
// data folder is made first; empty when that fails. Without it, nothing on
// disk is looked at: whether the file exists is for the caller to find out.
std::string GetDatabasePath(bool createFolder);

// The file the next index is written into: a new, empty scratch file in
// `folder`, or in the data folder (made when missing) when none is given,
// held by `scratch` (see ScratchFile: created exclusively with mode 0600,
// and locked for as long as `scratch` holds it, so that no sweep takes it
// for a leftover). Its path, or empty with errno set when none can be made.
std::string GetTempDatabasePath(ScratchFile& scratch, const std::string& folder = {});

// "timings.txt" in the data folder, rewritten after every completed search.
// Empty when no data folder is known.
std::string GetTimingsPath();
