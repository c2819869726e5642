#pragma once

#include "index/IndexFiles.h"
#include "platform/UniqueFd.h"

#include <cstddef>
#include <string>
#include <string_view>

// The file a new index is written into before it is put in place: "Lum" +
// eight hexadecimal digits + ".tmp", in the folder of the index it will
// replace (the data folder, private to the user and on the index's own file
// system, so that no other user can reach it or its journal and the swap is a
// plain rename). It is created exclusively with mode 0600 and stays locked
// (flock) for as long as the object lives, which is how a sweep tells the
// scratch file of a live run from one that a killed run left behind.
//
// A scratch file may have companions, named by its path and a suffix (the
// search image, SQLite's journals): they go with it. Whoever removes a
// scratch file removes its companions first and the file last, and whoever
// installs one moves its companions first and the file last, so that a
// companion found without its scratch file is always a leftover.
class ScratchFile {
public:
    // The suffixes of the files that belong to a scratch file (or an index).
    static constexpr const char* kCompanionSuffixes[] = {index_files::kImageSuffix, index_files::kJournalSuffixes[0],
                                                         index_files::kJournalSuffixes[1],
                                                         index_files::kJournalSuffixes[2]};

    ScratchFile() = default;
    // Removes the file and its companions, unless it was kept or has been
    // moved away, then lets the lock go.
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Makes a new, empty, locked scratch file in `folder`. False with errno
    // set when none can be made.
    bool Create(const std::string& folder);
    const std::string& Path() const { return m_path; }
    // Open for reading and writing; holds the lock.
    int Fd() const { return m_fd.Get(); }
    // The file has been handed on (put in place, or given to someone who
    // takes care of it): it is no longer removed when the object goes.
    void Keep() { m_kept = true; }
    // Removes the file and its companions now, when the path still names
    // this file.
    void Remove();

private:
    std::string m_path;
    UniqueFd m_fd;
    bool m_kept = false;
};

// Whether `name` has the form of a scratch file's name.
bool IsScratchName(const std::string& name);
// The same, or the name of one of a scratch file's companions.
bool IsScratchOrCompanionName(std::string_view name);

// Removes from `folder` the scratch files of the user that no live run
// holds (a killed or crashed run, an interrupted install), with their
// companions, and companions whose scratch file is gone. Returns how many
// scratch files went.
std::size_t SweepScratchFiles(const std::string& folder);
