/*
 * Reads what ties an image to its index and compares two such ties, by stamp and change counter,
 * with file facts as the fallback for a stamp of 0.
 */
#include "image/ImageBinding.h"

#include "index/IndexHeader.h"

#include <cerrno>
#include <sys/stat.h>

Result<image_format::Binding> ReadBinding(sqlite3* db, const std::string& indexPath)
{
    image_format::Binding binding{};
    const auto stamp = ReadStamp(db);
    if (!stamp)
        return stamp.Failure();
    const auto counter = ReadChangeCounter(indexPath);
    if (!counter)
        return counter.Failure();
    binding.stamp = *stamp;
    binding.changeCounter = *counter;
    // The file facts stay zero in a stamped binding.
    if (binding.stamp != 0)
        return binding;
    struct stat st;
    if (stat(indexPath.c_str(), &st) != 0)
        return Error::FromErrno(errno, "cannot read the index");
    binding.device = st.st_dev;
    binding.inode = st.st_ino;
    binding.size = static_cast<std::uint64_t>(st.st_size);
    binding.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return binding;
}

bool SameBinding(const image_format::Binding& a, const image_format::Binding& b)
{
    if (a.stamp != b.stamp || a.changeCounter != b.changeCounter)
        return false;
    // Equal nonzero stamps settle it; device, inode, size and time count only when both stamps are
    // 0.
    return a.stamp != 0 ||
           (a.device == b.device && a.inode == b.inode && a.size == b.size && a.mtimeNs == b.mtimeNs);
}
