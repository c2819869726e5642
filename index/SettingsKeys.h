#pragma once

// The keys of the settings file, each spelled here once: the core reads the
// [Index] part, the window reads and writes them all. A key is
// "Section/Name", or a bare name for the [General] section at the top.
namespace settings_keys {

// [Index]: what is indexed and when (IndexSettings).
constexpr const char* kFolders = "Index/Folders";
constexpr const char* kExtraFolders = "Index/ExtraFolders";
constexpr const char* kExcludedFolders = "Index/ExcludedFolders";
constexpr const char* kExcludedNames = "Index/ExcludedNames";
constexpr const char* kRebuildDays = "Index/RebuildDays";
constexpr const char* kLive = "Index/Live";

// [Search]
constexpr const char* kAsYouType = "Search/AsYouType";
constexpr const char* kMatchCase = "Search/MatchCase";
constexpr const char* kMatchPath = "Search/MatchPath";

// [General]
constexpr const char* kHotKey = "HotKey";
constexpr const char* kNotifications = "Notifications";

// [Window]: whatever the window keeps between starts, under this section;
// the first three the settings check when they are read.
constexpr const char* kWindowSection = "Window";
constexpr const char* kWindowSize = "Size";
constexpr const char* kWindowPosition = "Position";
constexpr const char* kColumnWidths = "ColumnWidths";
// The results list's choices: the columns shown, and the order asked for.
constexpr const char* kColumns = "Columns";
constexpr const char* kSortColumn = "SortColumn";
constexpr const char* kSortOrder = "SortOrder";

} // namespace settings_keys
