/*
 * Swaps a newly built index in for the old one by a rename, with flushes ordered around it: file
 * contents before, the folder entry after. When the two paths lie on different file systems, a
 * flushed copy beside the target is renamed instead. The helpers leave their reason in errno,
 * which InstallIndex turns into text.
 */
#include "app/InstallIndex.h"

#include "app/DataLocations.h"
#include "platform/UniqueFd.h"
#include "store/ImageFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

bool Failed(std::string& error, int code)
{
    error = std::strerror(code);
    return false;
}

std::string FolderOf(const std::string& path)
{
    // "Lumidex.db" gives "." and "/Lumidex.db" gives "/", where cutting at position 0 would leave
    // an empty path.
    const std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool SyncFile(const std::string& path)
{
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.IsOpen() && fsync(fd.Get()) == 0;
}

// Makes the rename itself durable. Best effort: the rename has happened.
void SyncFolder(const std::string& folder)
{
    const UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.IsOpen())
        fsync(fd.Get());
}

bool CopyAll(int from, int to)
{
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        // A write may take less than asked: after 600000 of 1048576 bytes, the next pass writes
        // the remaining 448576 from that offset.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                return false;
            done += put;
        }
    }
}

// A flushed copy of `source` next to `target`, under a name of its own, so
// that the last step is a rename within one file system. Its path, or empty
// with errno set.
std::string CopyBeside(const std::string& source, const std::string& target)
{
    const UniqueFd from(open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!from.IsOpen())
        return {};
    std::string copy = target + ".XXXXXX";
    const UniqueFd to(mkostemp(copy.data(), O_CLOEXEC)); // mode 0600, like the index itself
    if (!to.IsOpen())
        return {};
    if (!CopyAll(from.Get(), to.Get()) || fsync(to.Get()) != 0) {
        // unlink may overwrite errno, so the first failure's code is kept for the caller.
        const int code = errno;
        unlink(copy.c_str());
        errno = code;
        return {};
    }
    return copy;
}

} // namespace

bool InstallIndex(const std::string& newFile, const std::string& target, std::string& error)
{
    const std::string folder = FolderOf(target);
    // An empty path fails without touching errno; clearing it first keeps a stale code out of the
    // message.
    errno = 0;
    if (!MakePrivateFolders(folder))
        return Failed(error, errno ? errno : ENOTDIR);
    if (!SyncFile(newFile))
        return Failed(error, errno);
    // Runs before the rename, while the new index is still found under newFile.
    InstallImageBeside(newFile, target);

    if (rename(newFile.c_str(), target.c_str()) != 0) {
        if (errno != EXDEV)
            return Failed(error, errno);
        const std::string copy = CopyBeside(newFile, target);
        if (copy.empty())
            return Failed(error, errno);
        if (rename(copy.c_str(), target.c_str()) != 0) {
            const int code = errno;
            unlink(copy.c_str());
            return Failed(error, code);
        }
        // Removed only once the target is in place, so a failed copy or rename leaves the source
        // intact.
        unlink(newFile.c_str());
    }
    SyncFolder(folder);
    return true;
}
