#include "image/ImageKeeper.h"

#include "image/ImageBinding.h"
#include "image/ImageCache.h"
#include "image/ImageOverlay.h"
#include "image/SearchImageBuilder.h"
#include "index/IndexHeader.h"
#include "index/IndexReader.h"
#include "index/IndexRow.h"
#include "index/RowReader.h"
#include "index/Sqlite.h"
#include "platform/LeftoverFile.h"
#include "platform/PageAllocator.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"
#include "platform/UsableCores.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// An overlay is merged into every search: past this many rows, or a
// sixteenth of the image, a fresh image costs less than merging it.
constexpr std::size_t kLeastFoldRows = 4096;
// How long a file being written may go unchanged before a sweep may take
// it for a leftover (with its lock, the sign of a live writer, not held).
constexpr int kLeftoverSeconds = 60;
// How often a build from the table asks whether to go on.
constexpr std::size_t kRowsBetweenAsks = 4096;

// Copies `length` bytes of `from` at `offset` to `to` at the same offset, in
// the kernel where it can.
bool CopyRange(int from, int to, std::uint64_t offset, std::uint64_t length)
{
    auto in = static_cast<off_t>(offset), out = static_cast<off_t>(offset);
    while (length > 0) {
        const ssize_t copied = copy_file_range(from, &in, to, &out, std::min<std::uint64_t>(length, 1u << 30), 0);
        if (copied > 0) {
            length -= static_cast<std::uint64_t>(copied);
            continue;
        }
        if (copied == 0)
            errno = EIO; // the file ends before its header says
        if (copied == 0 || (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP))
            return false;
        // A file system that cannot copy in the kernel: through a buffer.
        std::vector<char> buffer(1 << 20);
        while (length > 0) {
            const ssize_t got = pread(from, buffer.data(), std::min<std::uint64_t>(length, buffer.size()), in);
            if (got == 0)
                errno = EIO;
            if (got <= 0)
                return false;
            for (ssize_t put = 0; put < got;) {
                const ssize_t wrote = pwrite(to, buffer.data() + put, static_cast<std::size_t>(got - put), out);
                if (wrote <= 0)
                    return false;
                put += wrote;
                out += wrote;
            }
            in += got;
            length -= static_cast<std::uint64_t>(got);
        }
    }
    return true;
}

// Removes the leftovers of `target`'s writers that are old enough by `now`;
// `due` becomes the soonest another sweep could remove one passed over for
// its age (nobody held it, but it had not been still for long enough).
void SweepUnfinished(const std::string& target, std::time_t now, std::optional<std::time_t>& due)
{
    const std::string folder = FolderOf(target);
    const std::string stem = std::string(BaseName(target)) + ".";
    const UniqueFd dirFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = dirFd.IsOpen() ? fdopendir(dup(dirFd.Get())) : nullptr;
    if (!dir)
        return;
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
    while (const dirent* entry = readdir(dir)) {
        // The name mkostemp gives: the target's and six letters or digits.
        const std::string_view name = entry->d_name;
        if (name.size() != stem.size() + 6 || name.substr(0, stem.size()) != stem ||
            !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()), name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            continue;
        struct stat status;
        const UniqueFd leftover = LockLeftover(dirFd.Get(), entry->d_name, status);
        if (!leftover.IsOpen())
            continue;
        const std::time_t old = status.st_mtime + kLeftoverSeconds;
        if (old <= now)
            unlinkat(dirFd.Get(), entry->d_name, 0);
        else if (!due || old < *due)
            due = old;
    }
}

// The orders are worked out on every core: a run's writer has the machine to
// itself by then.
unsigned OrderThreads() { return UsableCores(); }

} // namespace

ImageKeeper::ImageKeeper(std::string indexPath, std::function<bool()> keepGoing)
    : m_indexPath(std::move(indexPath)), m_keepGoing(std::move(keepGoing))
{
}

// A file beside `target` made to become it: created exclusively, mode 0600,
// and locked while it is written so that no sweep takes it for a leftover;
// `write` fills it, then it is flushed and renamed over `target`. Nothing
// is left behind on failure.
Status ImageKeeper::Replace(const std::string& target, const std::function<bool(int)>& write)
{
    std::string temporary = target + ".XXXXXX";
    const UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.IsOpen())
        return Error::FromErrno(errno, "cannot create the search image");
    if (flock(fd.Get(), LOCK_EX) != 0 || !write(fd.Get()) || fsync(fd.Get()) != 0 ||
        rename(temporary.c_str(), target.c_str()) != 0) {
        const int error = errno;
        unlink(temporary.c_str());
        return Error::FromErrno(error, "cannot write the search image");
    }
    return {};
}

Status ImageKeeper::WriteImage(SearchImageBuilder& builder, const image_format::Binding& binding)
{
    builder.SetBinding(binding);
    builder.KeepOrders(OrderThreads());
    // The index is not in place yet, and nobody reads its image: written
    // where it will be installed from, as it is.
    const std::string path = ImagePathOf(m_indexPath);
    const UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.IsOpen())
        return Error::FromErrno(errno, "cannot create the search image");
    if (!builder.Write(fd.Get())) {
        const int error = errno;
        unlink(path.c_str());
        return Error::FromErrno(error, "cannot write the search image");
    }
    return {};
}

Status ImageKeeper::BuildFromTable(sqlite3* db, SearchImageBuilder& builder)
{
    builder.KeepOrders(OrderThreads());
    // One transaction, so that the binding and the rows agree.
    const ReadTransaction transaction(db);
    const auto binding = ReadBinding(db, m_indexPath);
    if (!binding)
        return binding.Failure().In("cannot read the index");
    PageVector<std::int64_t> ids;
    PageVector<std::int64_t> parents;
    bool dense = true; // ids 1, 2, 3…: a parent's row is its id less one
    std::optional<Error> stopped;
    RowReader table(db);
    const Status read = table.ForEachRow([&](const IndexRowView& row) {
        if (m_keepGoing && ids.size() % kRowsBetweenAsks == 0 && !m_keepGoing()) {
            stopped = Error("stopped", ErrorCode::Stopped);
            return false;
        }
        dense = dense && row.id == static_cast<std::int64_t>(ids.size()) + 1;
        ids.push_back(row.id);
        parents.push_back(row.parent);
        builder.Add(row.id, SearchImageBuilder::kNoRow, row.nullName ? nullptr : &row.name, row.type, row.size,
                    row.mdate);
        if (!builder.Fits()) {
            stopped = Error("the index is too large for a search image");
            return false;
        }
        return true;
    });
    if (!read)
        return read.Failure().In("cannot read the index");
    if (stopped)
        return *stopped;
    const auto rows = static_cast<std::int64_t>(ids.size());
    for (std::size_t row = 0; row < ids.size(); ++row) {
        const std::int64_t parent = parents[row];
        std::int64_t at = -1;
        if (dense) {
            at = parent >= 1 && parent <= rows ? parent - 1 : -1;
        } else {
            const auto found = std::lower_bound(ids.begin(), ids.end(), parent);
            at = found != ids.end() && *found == parent ? found - ids.begin() : -1;
        }
        builder.SetParent(static_cast<std::uint32_t>(row),
                          at < 0 ? SearchImageBuilder::kNoRow : static_cast<std::uint32_t>(at));
    }
    builder.SetBinding(*binding);
    return {};
}

Result<std::shared_ptr<const SearchImage>> ImageKeeper::EnsureImage()
{
    // A change its writer was killed in the middle of keeps every reader out
    // until a writer undoes it; nothing else is written to the index here.
    if (Status recovered = IndexTable::Recover(m_indexPath); !recovered)
        return recovered.Failure().In("cannot open the index");
    IndexReader reader;
    if (Status opened = reader.Open(m_indexPath); !opened)
        return opened.Failure().In("cannot open the index");
    // Checked on the rebuild's own thread, once for every reader of the
    // process's mapping: an image whose bytes are no longer those written is
    // made again, as a missing one is.
    if (auto image = ImageCache::Process().Open(ImagePathOf(m_indexPath))) {
        const auto binding = ReadBinding(reader.Handle(), m_indexPath);
        if (binding && SameBinding(*binding, (*image)->Binding()) && (*image)->VerifyOnce())
            return image;
    }
    SearchImageBuilder builder;
    if (Status built = BuildFromTable(reader.Handle(), builder); !built)
        return built.Failure();
    reader.Close();
    SweepLeftovers();
    const std::string target = ImagePathOf(m_indexPath);
    if (Status written = Replace(target, [&](int fd) { return builder.Write(fd); }); !written)
        return written.Failure();
    auto image = ImageCache::Process().Open(target);
    if (!image)
        return image.Failure();
    // Another rebuild or run may have put its own image there meanwhile:
    // only an image of this index is handed on.
    if (!SameBinding((*image)->Binding(), builder.Binding()))
        return Error("the search image was replaced while it was made");
    return image;
}

Status ImageKeeper::Rebind(const image_format::Binding& from, const image_format::Binding& to)
{
    const std::string target = ImagePathOf(m_indexPath);
    // Its body is copied as it is: readers check every section of it.
    const UniqueFd source(open(target.c_str(), O_RDONLY | O_CLOEXEC));
    image_format::Header header;
    struct stat status;
    if (!source.IsOpen() || fstat(source.Get(), &status) != 0)
        return Error::FromErrno(errno, "cannot read the search image");
    const ssize_t got = pread(source.Get(), &header, sizeof header, 0);
    if (got < 0)
        return Error::FromErrno(errno, "cannot read the search image");
    if (got != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header.magic, image_format::kMagic, sizeof header.magic) != 0 ||
        header.version != image_format::kVersion || header.headerSize != sizeof header ||
        header.checksum != image_format::HeaderChecksum(header) || header.fileSize < sizeof header ||
        static_cast<std::uint64_t>(status.st_size) < header.fileSize)
        return Error("the search image is damaged", ErrorCode::Damaged);
    if (!SameBinding(header.binding, from))
        return Error("the search image belongs to another index", ErrorCode::Damaged);
    header.binding = to;
    header.checksum = image_format::HeaderChecksum(header);
    return Replace(target, [&](int fd) {
        return pwrite(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
               CopyRange(source.Get(), fd, sizeof header, header.fileSize - sizeof header);
    });
}

Status ImageKeeper::KeepThroughLookup(sqlite3* db, const IndexTable::LookupAdded& lookup)
{
    // Anything else that changed the file meanwhile: the image is made
    // again from the rows, as for any image that is not the index's.
    if (!lookup.added || lookup.counterAfter != lookup.counterBefore + 1)
        return {};
    const auto binding = ReadBinding(db, m_indexPath);
    if (!binding || binding->stamp == 0)
        return {};
    image_format::Binding from = *binding;
    from.changeCounter = lookup.counterBefore;
    image_format::Binding to = *binding;
    to.changeCounter = lookup.counterAfter;
    // Only a whole image of the index as it was before is kept; any other is
    // made again when the image is adopted.
    const auto image = ImageCache::Process().Open(ImagePathOf(m_indexPath));
    if (!image || !SameBinding((*image)->Binding(), from))
        return {};
    return Rebind(from, to);
}

Status ImageKeeper::Adopt(sqlite3* db)
{
    SweepLeftovers();
    const auto image = ImageCache::Process().Open(ImagePathOf(m_indexPath));
    auto binding = ReadBinding(db, m_indexPath);
    if (image && binding && binding->stamp != 0 && SameBinding(*binding, (*image)->Binding()) &&
        (*image)->VerifyOnce()) {
        m_base = (*image)->Binding();
        m_baseRows = (*image)->RowCount();
        m_haveBase = true;
        m_changed.clear();
        m_overlayWritten = false;
        unlink(OverlayPathOf(m_indexPath).c_str());
        return {};
    }
    if (binding && binding->stamp == 0)
        (void)WriteStamp(db, NewStamp()); // without one the image is made, but not kept up to date
    return Fold(db);
}

void ImageKeeper::NoteChanges(const IndexChanges& changes)
{
    m_changed.insert(changes.added.begin(), changes.added.end());
    m_changed.insert(changes.changed.begin(), changes.changed.end());
    m_changed.insert(changes.removed.begin(), changes.removed.end());
}

Status ImageKeeper::AfterBatch(sqlite3* db)
{
    if (!m_haveBase) {
        m_changed.clear(); // no image to follow: searches go through SQL
        return {};
    }
    // A batch that committed nothing leaves the file as the overlay found
    // it: nothing to write (and writing would be a change of the folder,
    // for ever, where the index lies in a watched one). A batch can also
    // change the file with no row to show for it (one added and gone again
    // before it ended): the overlay is bound anew all the same, or every
    // reader would find it behind the index.
    const auto counter = ReadChangeCounter(m_indexPath);
    if (counter && *counter == (m_overlayWritten ? m_overlayCounter : m_base.changeCounter))
        return {};
    SearchImageBuilder builder;
    if (Status gathered = ImageOverlay::Gather(db, m_indexPath, m_base, m_changed, builder); !gathered)
        return gathered;
    if (Status written = Replace(OverlayPathOf(m_indexPath), [&](int fd) { return builder.Write(fd); }); !written)
        return written;
    m_overlayWritten = true;
    m_overlayCounter = builder.Binding().changeCounter;
    return {};
}

bool ImageKeeper::FoldDue() const
{
    return m_haveBase && m_changed.size() > std::max<std::size_t>(kLeastFoldRows, m_baseRows / 16);
}

Status ImageKeeper::Fold(sqlite3* db)
{
    SearchImageBuilder builder;
    if (Status built = BuildFromTable(db, builder); !built)
        return built;
    if (Status written = Replace(ImagePathOf(m_indexPath), [&](int fd) { return builder.Write(fd); }); !written)
        return written;
    // Once the new image is in place the overlay completes an image no
    // longer there: readers pass over it, and it goes.
    unlink(OverlayPathOf(m_indexPath).c_str());
    m_base = builder.Binding();
    m_baseRows = builder.RowCount();
    m_haveBase = m_base.stamp != 0;
    m_changed.clear();
    m_overlayWritten = false;
    return {};
}

std::optional<std::chrono::seconds> ImageKeeper::SweepLeftovers(std::time_t now)
{
    std::optional<std::time_t> due;
    SweepUnfinished(ImagePathOf(m_indexPath), now, due);
    SweepUnfinished(OverlayPathOf(m_indexPath), now, due);
    if (!due)
        return std::nullopt;
    // A time in the future (a clock set back) waits a minute at the most.
    return std::chrono::seconds(std::clamp<std::time_t>(*due - now, 0, kLeftoverSeconds));
}
