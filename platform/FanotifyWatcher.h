#pragma once

#include "platform/FolderWatcher.h"
#include "platform/HandleTable.h"

#include <string>
#include <unordered_map>
#include <vector>

// Watching through fanotify with directory handles and names (FAN_REPORT_DFID_NAME,
// inode marks only), which kernels from 5.13 offer to unprivileged programs.
// A rename is one event naming both folders, so moves pair up exactly. Events
// name their folder by its file handle, which the watcher maps back to the id
// Add gave it.
//
// A mark can only be taken off by naming the folder, so Remove forgets the
// folder at once but its mark stays, and counts against the budget, until the
// folder itself is deleted; Unwatch, given the folder, takes it off.
class FanotifyWatcher : public FolderWatcher {
public:
    // Null with errno set when this kernel does not offer such a group to this
    // process. `budget` 0 is half of fs.fanotify.max_user_marks.
    static std::unique_ptr<FanotifyWatcher> Open(std::size_t budget);

    void Remove(int watch) override;
    void Unwatch(int watch, int folderFd) override;
    bool Watches(int watch, int folderFd) const override;
    // A folder's own status changes are reported by its own handle, even
    // through its parent's watch: this maps the handle back to the parent
    // and name.
    void NoteUnwatchedChild(int parentWatch, int parentFd, const char* name) override;
    const char* Backend() const override { return "fanotify"; }
    const char* LimitSetting() const override { return "fs.fanotify.max_user_marks"; }
    // Public, so that records made by hand (a kernel's that cannot be had
    // here, damaged ones) can be fed to it.
    void ParseEvents(const char* records, std::size_t length, std::vector<WatchEvent>& events) override;

private:
    enum class State : std::uint8_t { Live, Forgotten };
    FanotifyWatcher(UniqueFd fd, std::size_t budget) : FolderWatcher(std::move(fd), budget) {}

    int AddWatch(int folderFd) override;
    void ReadEvent(const char* event, std::size_t length, std::vector<WatchEvent>& events);
    void Release(int watch);

    HandleTable m_marks;                    // fsid + handle type + handle bytes -> id
    std::unordered_map<std::string, std::pair<int, std::string>> m_children; // unwatched: parent watch and name
    std::vector<State> m_states;            // by id
    std::uint64_t m_mask = 0;
    std::uint32_t m_nextCookie = 0;
};
