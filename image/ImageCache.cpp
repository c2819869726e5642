/*
 * Hands out shared mappings of image files, matching an opened file against the entries whose
 * image is still held.
 */
#include "image/ImageCache.h"

#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

ImageCache& ImageCache::Process()
{
    static ImageCache cache;
    return cache;
}

Result<std::shared_ptr<const SearchImage>> ImageCache::Open(const std::string& path)
{
    // The facts come from the descriptor that is mapped, so a rename over `path` meanwhile cannot
    // mix two files.
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat status;
    if (!fd.IsOpen() || fstat(fd.Get(), &status) != 0)
        return Error::FromErrno(errno);
    // Held through the mapping too, so two threads asking for one file cannot both map it.
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [](const Entry& entry) { return entry.image.expired(); });
    for (const Entry& entry : m_entries) {
        if (entry.device != status.st_dev || entry.inode != status.st_ino || entry.size != status.st_size ||
            entry.modified.tv_sec != status.st_mtim.tv_sec || entry.modified.tv_nsec != status.st_mtim.tv_nsec)
            continue;
        // A reader may let go after the sweep above, so this can still come back empty.
        if (std::shared_ptr<const SearchImage> held = entry.image.lock())
            return held;
    }
    auto mapped = SearchImage::Map(fd.Get());
    if (mapped)
        m_entries.push_back({status.st_dev, status.st_ino, status.st_size, status.st_mtim, *mapped});
    return mapped;
}

std::size_t ImageCache::MappedCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(
        std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& entry) { return !entry.image.expired(); }));
}
