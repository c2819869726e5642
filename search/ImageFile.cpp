/*
 * Turns the rows of an index into a search image file, rewrites an existing image under a new
 * binding, and clears away temporary files of killed writers. BuildImageFromTable fills a builder,
 * which WriteImageFile then writes; RebindImageFile needs no builder, since it copies the old body
 * behind a changed header. Both writers go through ReplaceFile, and SweepUnfinishedFiles goes by
 * the lock taken there and the file's age to tell a leftover from work in progress.
 */
#include "search/ImageFile.h"

#include "platform/LeftoverFile.h"
#include "platform/PageAllocator.h"
#include "platform/UniqueFd.h"
#include "search/ImageBinding.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Finalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

// Ends the read transaction however the build ends.
struct ReadTransaction {
    // BEGIN fails when the connection is already inside a transaction; `began` is then false and
    // the destructor leaves that outer transaction to its owner.
    explicit ReadTransaction(sqlite3* db) : db(db) { began = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK; }
    ~ReadTransaction()
    {
        if (began)
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3* db;
    bool began = false;
};

// Copies `length` bytes of `from` at `offset` to `to` at the same offset, in
// the kernel where it can.
bool CopyRange(int from, int to, std::uint64_t offset, std::uint64_t length)
{
    // copy_file_range moves both offsets on itself, so after a partial copy the loop, or the
    // buffered fallback, resumes where it stopped: from offset 100, a first copy of 40 bytes
    // leaves both at 140.
    auto in = static_cast<off_t>(offset), out = static_cast<off_t>(offset);
    while (length > 0) {
        const ssize_t copied = copy_file_range(from, &in, to, &out, std::min<std::uint64_t>(length, 1u << 30), 0);
        if (copied > 0) {
            length -= static_cast<std::uint64_t>(copied);
            continue;
        }
        if (copied == 0)
            errno = EIO; // the file ends before its header says
        // Only errors that mean the kernel cannot copy between these files lead to the buffer; an
        // early end or a real read or write error fails at once.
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
            // pwrite may take less than it is given, so the rest of the block is offered again;
            // `in` moves on only once the whole block is written.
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

// How long a file being written may go unchanged before a sweep may take
// it for a leftover (with its lock, the sign of a live writer, not held).
constexpr int kLeftoverSeconds = 60;

// A file beside `target` made to become it: created exclusively, mode 0600,
// and locked while it is written so that no sweep takes it for a leftover;
// `write` fills it, then it is flushed and renamed over `target`. Nothing
// is left behind on failure.
bool ReplaceFile(const std::string& target, const std::function<bool(int)>& write, std::string& error)
{
    // mkostemp replaces the six X's in place, so this string then holds the real name that rename
    // and unlink need.
    std::string temporary = target + ".XXXXXX";
    const UniqueFd fd(mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd.IsOpen()) {
        error = std::string("cannot create the search image: ") + std::strerror(errno);
        return false;
    }
    // The first step to fail stops the chain. The flush comes before the rename so that the
    // target's name is not given to data still unwritten, and the lock lasts until `fd` closes on
    // return.
    if (flock(fd.Get(), LOCK_EX) != 0 || !write(fd.Get()) || fsync(fd.Get()) != 0 ||
        rename(temporary.c_str(), target.c_str()) != 0) {
        // The message is made before the unlink, which could change errno.
        error = std::string("cannot write the search image: ") + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

bool BuildImageFromTable(sqlite3* db, const std::string& indexPath, SearchImageBuilder& builder, std::string& error,
                         const std::function<bool()>& keepGoing)
{
    // Declared before the statement and so destroyed after it: the statement is finalized before
    // COMMIT runs.
    const ReadTransaction transaction(db);
    image_format::Binding binding;
    if (!ReadBinding(db, indexPath, binding)) {
        error = std::string("cannot read the index: ") + sqlite3_errmsg(db);
        return false;
    }
    sqlite3_stmt* raw = nullptr;
    // The order by id makes `ids` ascending, which the binary search for parents below depends on.
    if (sqlite3_prepare_v2(db, "SELECT id, filename, parent, type, size, mdate FROM files ORDER BY id", -1, &raw,
                           nullptr) != SQLITE_OK) {
        error = std::string("cannot read the index: ") + sqlite3_errmsg(db);
        return false;
    }
    const Statement stmt(raw);
    PageVector<std::int64_t> ids;
    PageVector<std::int64_t> parents;
    bool dense = true; // ids 1, 2, 3…: a parent's row is its id less one
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        constexpr std::size_t kRowsBetweenAsks = 4096;
        // Also asked before the first row, at 0, then at 4096, 8192 and so on, so a build already
        // called off adds nothing.
        if (keepGoing && ids.size() % kRowsBetweenAsks == 0 && !keepGoing()) {
            error = "stopped";
            return false;
        }
        const std::int64_t id = sqlite3_column_int64(raw, 0);
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 1));
        const std::string_view name(text ? text : "", text ? static_cast<std::size_t>(sqlite3_column_bytes(raw, 1)) : 0);
        dense = dense && id == static_cast<std::int64_t>(ids.size()) + 1;
        ids.push_back(id);
        parents.push_back(sqlite3_column_type(raw, 2) == SQLITE_NULL ? 0 : sqlite3_column_int64(raw, 2));
        // The parent's row is not known yet, as a parent may have a higher id than its child; the
        // second pass sets it. A NULL name goes in as a null pointer, distinct from an empty one.
        builder.Add(id, SearchImageBuilder::kNoRow, text ? &name : nullptr, sqlite3_column_int(raw, 3),
                    sqlite3_column_int64(raw, 4), sqlite3_column_int64(raw, 5));
        if (!builder.Fits()) {
            error = "the index is too large for a search image";
            return false;
        }
    }
    if (rc != SQLITE_DONE) {
        error = std::string("cannot read the index: ") + sqlite3_errmsg(db);
        return false;
    }
    const auto rows = static_cast<std::int64_t>(ids.size());
    for (std::size_t row = 0; row < ids.size(); ++row) {
        const std::int64_t parent = parents[row];
        std::int64_t at = -1;
        if (dense) {
            // With 5 rows, parent 3 is row 2, while parents 0 and 6 have no row.
            at = parent >= 1 && parent <= rows ? parent - 1 : -1;
        } else {
            // With ids 2, 5 and 9, parent 5 is found at row 1; parent 6 lands on 9, which differs,
            // so it has no row.
            const auto found = std::lower_bound(ids.begin(), ids.end(), parent);
            at = found != ids.end() && *found == parent ? found - ids.begin() : -1;
        }
        builder.SetParent(static_cast<std::uint32_t>(row),
                          at < 0 ? SearchImageBuilder::kNoRow : static_cast<std::uint32_t>(at));
    }
    builder.SetBinding(binding);
    return true;
}

bool WriteImageFile(SearchImageBuilder& builder, const std::string& target, std::string& error)
{
    return ReplaceFile(target, [&](int fd) { return builder.Write(fd); }, error);
}

bool RebindImageFile(const std::string& target, const image_format::Binding& from, const image_format::Binding& to,
                     std::string& error)
{
    // Its body is copied as it is: readers check every section of it.
    const UniqueFd source(open(target.c_str(), O_RDONLY | O_CLOEXEC));
    image_format::Header header;
    struct stat status;
    if (!source.IsOpen() || pread(source.Get(), &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        fstat(source.Get(), &status) != 0) {
        error = std::string("cannot read the search image: ") + std::strerror(errno);
        return false;
    }
    // A file longer than its header says is accepted, and only the stated length is copied; a
    // shorter one is refused before anything is written.
    if (std::memcmp(header.magic, image_format::kMagic, sizeof header.magic) != 0 ||
        header.version != image_format::kVersion || header.headerSize != sizeof header ||
        header.checksum != image_format::HeaderChecksum(header) || header.fileSize < sizeof header ||
        static_cast<std::uint64_t>(status.st_size) < header.fileSize) {
        error = "the search image is damaged";
        return false;
    }
    if (!SameBinding(header.binding, from)) {
        error = "the search image belongs to another index";
        return false;
    }
    header.binding = to;
    // Computed after the binding is changed, because the check above compares the stored checksum
    // with one made from the header as it stands.
    header.checksum = image_format::HeaderChecksum(header);
    // `source` keeps the old file open under the copy, and the rename changes only the name. The
    // body goes to the offset it had, so the header must keep its size.
    return ReplaceFile(
        target,
        [&](int fd) {
            return pwrite(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                   CopyRange(source.Get(), fd, sizeof header, header.fileSize - sizeof header);
        },
        error);
}

void SweepUnfinishedFiles(const std::string& target)
{
    const std::size_t slash = target.find_last_of('/');
    // For "/a/b.img" the folder is "/a" and the stem "b.img."; a bare "b.img" is looked for in the
    // current folder, and "/b.img" in the root.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string stem = target.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
    const UniqueFd dirFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // closedir closes the descriptor the stream was opened on, so the stream gets a duplicate and
    // `dirFd` stays usable for the calls in the loop.
    DIR* dir = dirFd.IsOpen() ? fdopendir(dup(dirFd.Get())) : nullptr;
    if (!dir)
        return;
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
    const time_t now = time(nullptr);
    while (const dirent* entry = readdir(dir)) {
        // The name mkostemp gives: the target's and six letters or digits.
        const std::string_view name = entry->d_name;
        // For the stem "b.img.", "b.img.a1B2c3" is taken, while "b.img" itself and "b.img.tmp" are
        // passed over.
        if (name.size() != stem.size() + 6 || name.substr(0, stem.size()) != stem ||
            !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(stem.size()), name.end(),
                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            continue;
        struct stat status;
        const UniqueFd leftover = LockLeftover(dirFd.Get(), entry->d_name, status);
        // The age matters as well as the lock: a writer has a short moment between creating its
        // file and locking it. A file last written at second 1000 stays at 1059 and goes at 1060.
        // `leftover` is still open during the unlink.
        if (leftover.IsOpen() && status.st_mtime <= now - kLeftoverSeconds)
            unlinkat(dirFd.Get(), entry->d_name, 0);
    }
}
