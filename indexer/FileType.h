#pragma once

#include "index/Schema.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

// The category code of a row, stored in column `type`. A search category is
// 0 (no filter) or one of these. A folder's is the table's own folder type.
enum FileType : int {
    FILETYPE_FOLDER = schema::kFolderType,
    FILETYPE_DOCUMENT = 1,
    FILETYPE_IMAGE = 2,
    FILETYPE_ARCHIVE = 3,
    FILETYPE_MUSIC = 4,
    FILETYPE_PROGRAM = 5,
    FILETYPE_OTHER = 900,
};

// The bytes after the last '.' of `name`; the whole name when it has none,
// empty when it ends in a dot. A view into `name`.
std::string_view GetExtension(std::string_view name);

// The search category of the window's category tab `tabIndex`: the tabs are
// "All Files", "Documents", "Programs", "Images", "Music", "Archives", which
// is not the order of the codes. Any other index (no tab) searches all.
int SearchCategoryOfTab(int tabIndex);

// `type` as refined by the file's mode (`st_mode`/`stx_mode`): a regular file
// with an execute bit whose extension puts it in no category is a program. A
// link's own mode says nothing of its target, so a link is left as it is.
int ApplyModeRule(int type, unsigned mode);

// The extension table: the formats people keep, by category, and their codes.
// Lookups fold ASCII case ("JPG" is "jpg") and allocate nothing.
class ExtensionTypes {
public:
    ExtensionTypes();

    // The code of `extension`, or FILETYPE_OTHER when it is not in the table.
    int Lookup(std::string_view extension) const;
    // The code of a file by its name and, where known (non-zero), its mode.
    int TypeOf(std::string_view name, unsigned mode) const
    {
        return ApplyModeRule(Lookup(GetExtension(name)), mode);
    }
    std::size_t Size() const { return m_types.size(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, int, Hash, std::equal_to<>> m_types;
};
