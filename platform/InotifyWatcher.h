#pragma once

#include "platform/FolderWatcher.h"

#include <cstdint>
#include <vector>

// Watching through inotify, which every kernel offers: one watch per folder,
// named by the kernel's watch descriptor. Folders are watched through their
// open descriptor, so no path length limits what can be watched.
class InotifyWatcher : public FolderWatcher {
public:
    // Null with errno set when no inotify instance can be had. `budget` 0 is
    // half of fs.inotify.max_user_watches.
    static std::unique_ptr<InotifyWatcher> Open(std::size_t budget);

    void Remove(int watch) override;
    void Unwatch(int watch, int folderFd) override;
    bool Watches(int watch, int folderFd) const override;
    const char* Backend() const override { return "inotify"; }
    const char* LimitSetting() const override { return "fs.inotify.max_user_watches"; }

private:
    InotifyWatcher(UniqueFd fd, std::size_t budget) : FolderWatcher(std::move(fd), budget) {}

    int AddWatch(int folderFd) override;
    void ParseEvents(const char* records, std::size_t length, std::vector<WatchEvent>& events) override;
    void Forget(int watch);

    // The folder a watch descriptor stands for, as the kernel names it: a
    // watch follows this inode, wherever it is renamed to.
    struct Watched {
        std::uint64_t inode = 0;
        std::uint32_t device = 0; // folded from dev_t: with the inode, a collision is beyond reach
        bool live = false;
    };
    bool IsLive(int watch) const;

    // Watch descriptors are handed out counting up, so a flat table by
    // descriptor holds them.
    std::vector<Watched> m_watches;
    std::size_t m_liveCount = 0;
};
