/*
 * Ties a search image to the state of the index it was made from. ReadBinding collects the index's
 * stamp and change counter, and adds the file's identity, size and time only when the stamp is 0.
 * SameBinding compares by the same rule, so the two must change together.
 */
#include "search/ImageBinding.h"

#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <chrono>

std::string ImagePathOf(const std::string& indexPath) { return indexPath + kImageSuffix; }

bool ReadBinding(sqlite3* db, const std::string& indexPath, image_format::Binding& binding)
{
    binding = {};
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) != SQLITE_OK)
        return false;
    const bool read = sqlite3_step(stmt) == SQLITE_ROW;
    // SQLite keeps user_version as a signed number; the cast keeps its bits, so -1 becomes
    // 4294967295.
    if (read)
        binding.stamp = static_cast<std::uint32_t>(sqlite3_column_int(stmt, 0));
    sqlite3_finalize(stmt);
    if (!read || !ReadChangeCounter(indexPath, binding.changeCounter))
        return false;
    if (binding.stamp != 0)
        return true;
    struct stat st;
    if (stat(indexPath.c_str(), &st) != 0)
        return false;
    binding.device = st.st_dev;
    binding.inode = st.st_ino;
    binding.size = static_cast<std::uint64_t>(st.st_size);
    binding.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

bool ReadChangeCounter(int fd, std::uint32_t& counter)
{
    unsigned char bytes[4];
    // SQLite's file header holds the change counter at byte 24, highest byte first: 0, 0, 1, 2
    // gives 258. A file shorter than 28 bytes fails here.
    if (pread(fd, bytes, sizeof bytes, 24) != static_cast<ssize_t>(sizeof bytes))
        return false;
    counter = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
              std::uint32_t{bytes[3]};
    return true;
}

bool ReadChangeCounter(const std::string& path, std::uint32_t& counter)
{
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.IsOpen() && ReadChangeCounter(fd.Get(), counter);
}

bool SameBinding(const image_format::Binding& a, const image_format::Binding& b)
{
    if (a.stamp != b.stamp || a.changeCounter != b.changeCounter)
        return false;
    // The stamps are equal by now, so testing one is enough.
    return a.stamp != 0 ||
           (a.device == b.device && a.inode == b.inode && a.size == b.size && a.mtimeNs == b.mtimeNs);
}

std::uint32_t NewStamp()
{
    std::uint32_t stamp = 0;
    // 0 means an index without a stamp, so it is never handed out.
    while (stamp == 0) {
        if (getrandom(&stamp, sizeof stamp, 0) != static_cast<ssize_t>(sizeof stamp))
            stamp = static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count() * 2654435761u);
    }
    return stamp;
}
