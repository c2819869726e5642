#pragma once

#include "indexer/FileType.h"
#include "platform/Exclusions.h"
#include "platform/FolderContents.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>

// What an entry of a folder becomes in the index. An indexing run and the
// live index both ask here, so that an index kept up to date in place holds
// the rows a fresh run would give it.
//
// An entry is decided from its folder's listing (its name, and the type the
// listing gives) and its own status (a link's own, never its target's):
//  - Own: one of the program's own files (the index and what goes with it, a
//    run's scratch files, the search timings) in the folder of the index:
//    no row, not even counted. Each changes with every write of the
//    program's own; to the user they are not there.
//  - Excluded: a name that is excluded, or a folder by its path; a root of
//    the index met from another root (it has rows of its own, under no
//    parent). No row, not counted.
//  - File: any other entry that is not a folder: a symbolic link (one to a
//    folder too: it is never followed), a special file, and an entry gone
//    since it was listed, all with what is known of them (FileRowOf).
//  - Folder: a folder recorded and not entered: one that cannot be stated,
//    that was replaced by something else since it was listed, that lies on
//    another mount (whose contents come from that file system's own walk,
//    if any), that is itself a folder on the way down to it (a cycle), or
//    whose full path would pass kMaxPathBytes.
//  - EnterFolder: a folder recorded, and walked.
// An entry is a folder when its listing says so (DT_DIR); its status says
// so only when the listing does not tell.
//
// A folder to be entered may still not open: WhenNotOpened says what then.
//
// Immutable once made: any number of threads may call it at once. Deciding
// an entry allocates nothing (beyond growing the caller's path buffer to
// the longest path yet), as a run decides every one of millions of entries.
class EntryRules {
public:
    enum class Step : std::uint8_t { Own, Excluded, File, Folder, EnterFolder };

    struct Decision {
        Step step;
        // The errno value when the entry could not be stated for a reason
        // that is not about it (an I/O error, out of memory), so that what
        // it is, or what is below it, is not known: the walk cannot see the
        // whole disk. 0 otherwise.
        int unseen;
    };

    // A folder whose entries are decided, by its identity, and the folders
    // on the way down to it from the root it was entered from: what tells a
    // cycle. `above` is null for a root, and lives at least as long.
    struct Lineage {
        dev_t device = 0;
        ino_t inode = 0;
        const Lineage* above = nullptr;
    };

    // What a folder that was to be entered becomes when it cannot be opened.
    enum class Unopened : std::uint8_t {
        Unreadable, // the user may not read it: its row stays, without children
        Replaced,   // gone, or something else in its place since it was listed
        Failure,    // about the walk, not the folder: the walk cannot see the whole disk
    };

    // The rows of a file entry.
    struct FileRow {
        std::int64_t size;
        std::int64_t mdate;
        int type;
    };

    // Nothing excluded, and no files of the program's own.
    EntryRules() = default;
    // `excluded` holds the exclusions with the index's roots
    // (Exclusions::ForRoots). The program's own files are those beside the
    // index at `indexPath` (none when it is empty), in its folder as that
    // folder is found now (by device and inode, so whichever path leads to
    // it), and the search timings when that folder is the data folder.
    EntryRules(Exclusions excluded, const std::string& indexPath);

    // What `entry` of the folder at `folderPath` (of `lineage`) becomes.
    // `entryPath` is the caller's buffer: it holds the entry's full path
    // afterwards when the entry is a folder (Folder or EnterFolder), and is
    // left in any state otherwise.
    Decision Decide(const Lineage& lineage, std::string_view folderPath, const FolderContents::Entry& entry,
                    std::string& entryPath) const;

    // What a folder to be entered becomes when opening it failed with `error`.
    static Unopened WhenNotOpened(int error);

    // A folder row at `path` that may have rows below it: its path is short
    // enough, and (unless it is a root) it lies in nothing left out. For an
    // index made by an earlier run, or before the exclusions changed.
    bool MayHoldRows(std::string_view path, bool isRoot) const;
    // The entry `name` of the folder at `folderPath` is excluded (no row).
    bool Excludes(std::string_view folderPath, std::string_view name, bool isFolder) const;

    // The folder of the given identity is the folder of the index, and
    // `name` in it one of the program's own files.
    bool IsOwnFolder(dev_t device, ino_t inode) const
    {
        return m_ownKnown && inode == m_ownInode && device == m_ownDevice;
    }
    bool IsOwnFileName(std::string_view name) const;

    // A file row's size, last-write time and category, as the entry's status
    // gives them; 0, 0 and what its name alone tells when it was not stated.
    FileRow FileRowOf(const FolderContents::Entry& entry) const;
    // A folder row's time: the folder's own last write, 0 when not stated.
    static std::int64_t FolderTimeOf(const FolderContents::Entry& entry);

private:
    static bool IsOnTheWay(const Lineage& lineage, const EntryStatus& status);

    Exclusions m_excluded;
    ExtensionTypes m_types;
    bool m_ownKnown = false;
    dev_t m_ownDevice = 0;
    ino_t m_ownInode = 0;
    std::string m_indexName;
    std::string m_timingsName; // empty unless the index's folder is the data folder
};
