#include "index/Timing.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <ctime>
#include <memory>

std::uint32_t GetTickCount()
{
    timespec now{};
    // A coarse clock, like a tick count: a few nanoseconds to read, which
    // matters with two timers around every row of a search.
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u
                           + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

bool WriteTimings(const TimingTable& table, const char* path)
{
    struct FileCloser {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    // Private, as the rest of the data folder, and never through a link
    // planted at its name.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::unique_ptr<std::FILE, FileCloser> file(fdopen(fd, "wb"));
    if (!file) {
        close(fd);
        return false;
    }
    for (const auto& [id, timing] : table) {
        char line[1024];
        // The elapsed total is printed signed, as the file has always shown it.
        const int length = std::snprintf(line, sizeof line, "timer: %s (%d), elapsed: %d, count: %d\r\n",
                                         timing.name ? timing.name : "(null)", id,
                                         static_cast<int>(timing.elapsed), timing.count);
        if (length > 0)
            std::fwrite(line, 1, std::min<std::size_t>(length, sizeof line - 1), file.get());
    }
    return std::fclose(file.release()) == 0;
}
