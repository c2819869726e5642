#pragma once

#include "index/SettingsFile.h"
#include "platform/IndexScope.h"
#include "platform/Result.h"

#include <string>
#include <vector>

// The [Index] part of the settings file (SettingsFile, its keys in
// SettingsKeys.h), read by everything that indexes: the window, the live
// index and lumidex-cli obey the same file. The window's Options dialog
// writes it through Store.
//
//   [Index]
//   Folders=           folders to index; none: every local disk
//   ExtraFolders=      indexed besides, each as a root of its own
//   ExcludedFolders=   never entered, nor anything below them
//   ExcludedNames=     patterns of own names never recorded
//   RebuildDays=3      the index is rebuilt when this many days old
//   Live=true          the index is kept up to date between rebuilds
//
// Lists are comma-separated. A folder may begin with "~" for the home folder.
// A missing file means these defaults; a file that cannot be read, a value of
// the wrong type or a folder that is not absolute is left to its default
// with a problem told, and the file itself is never changed by reading it.
class IndexSettings {
public:
    static constexpr int kDefaultRebuildDays = 3;
    static constexpr int kMostRebuildDays = 365;

    IndexScope scope;
    int rebuildDays = kDefaultRebuildDays;
    bool live = true;
    // What was wrong in the file and what was used instead, for the user;
    // empty when the file was read whole (or there is none).
    std::vector<std::string> problems;

    // The settings file: $XDG_CONFIG_HOME/ZelSoftware/Lumidex.conf, by
    // default ~/.config/ZelSoftware/Lumidex.conf; empty when no home is known.
    static std::string FilePath();
    // The [Index] settings of the file at `path`.
    static IndexSettings Load(const std::string& path);
    // The same of `file` as read from `path`: when it could not be read, the
    // defaults, with why (a missing file is no problem).
    static IndexSettings From(const Result<SettingsFile>& file, const std::string& path);
    // Sets the [Index] keys of `file` to these settings.
    void Store(SettingsFile& file) const;
    // `text` as a whole number from 1 to kMostRebuildDays, or 0.
    static int ReadDays(const std::string& text);
    // `text` as a truth value ("true" or "false", any case, or 1 or 0), or -1.
    static int ReadBool(const std::string& text);
    // A folder as the settings hold it made absolute: "~" and "~/…" from the
    // home folder; empty when it is not absolute.
    static std::string ExpandFolder(const std::string& folder);
};
