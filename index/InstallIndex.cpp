#include "index/InstallIndex.h"

#include "index/DataLocations.h"
#include "index/IndexHeader.h"
#include "index/ScratchFile.h"
#include "index/Sqlite.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

// Puts a flushed copy of `from` at `to` by way of a scratch file in to's
// folder, so that the last step is a rename within one file system. An
// install cut short leaves only a scratch file, which the next run sweeps.
// 0 on success, else the error.
int CopyIntoPlace(const std::string& from, const std::string& to)
{
    const UniqueFd source(open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.IsOpen())
        return errno;
    ScratchFile copy; // removed again unless the rename took it
    if (!copy.Create(FolderOf(to)) || !CopyAll(source.Get(), copy.Fd()) || fsync(copy.Fd()) != 0 ||
        rename(copy.Path().c_str(), to.c_str()) != 0)
        return errno;
    copy.Keep();
    unlink(from.c_str());
    return 0;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// How long an install waits for a writer of the old index to finish its
// change: a batch of the live index, as a rule a few milliseconds.
constexpr int kHoldWaitMs = 10000;

// Holds the index about to be replaced against every writer (SQLite's write
// lock, taken as IndexTable takes it for each change) while the new one is
// renamed in: no writer is then in the middle of a change to the old file,
// with its journal beside the path, when the new file arrives, and a writer
// that comes later finds its file replaced before it writes. Taking the lock
// first undoes what a writer killed in the middle of a change left in the
// old file, which takes that journal away with it. A file that is no
// database, or one that a writer holds past the wait, is not held.
class WriterHold {
public:
    explicit WriterHold(const std::string& path)
    {
        if (!Exists(path) || !CheckJournalMode(path))
            return;
        auto db = OpenSqlite(path, SQLITE_OPEN_READWRITE);
        if (!db)
            return;
        sqlite3_busy_timeout(db->get(), kHoldWaitMs);
        if (ExecuteSql(db->get(), "BEGIN IMMEDIATE"))
            m_db = std::move(*db);
    }
    // Nothing was written: the lock goes, and no journal was ever made.
    ~WriterHold()
    {
        if (m_db)
            sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    }
    WriterHold(const WriterHold&) = delete;
    WriterHold& operator=(const WriterHold&) = delete;

private:
    SqliteConnection m_db;
};

// The files beside an index that belong to its file alone and never travel
// with it: SQLite's journals, and the overlay of the rows changed in place.
void RemoveOwnCompanions(const std::string& index)
{
    for (const char* suffix : index_files::kJournalSuffixes)
        unlink((index + suffix).c_str());
    unlink(OverlayPathOf(index).c_str());
}

} // namespace

Status PutFileInPlace(const std::string& from, const std::string& to)
{
    if (!FlushFile(from))
        return Error::FromErrno(errno);
    if (rename(from.c_str(), to.c_str()) == 0)
        return {};
    if (errno != EXDEV)
        return Error::FromErrno(errno);
    if (const int code = CopyIntoPlace(from, to); code != 0)
        return Error::FromErrno(code);
    return {};
}

Status InstallIndex(const std::string& newFile, const std::string& target,
                    const std::vector<std::string>& companionSuffixes)
{
    const std::string folder = FolderOf(target);
    errno = 0;
    if (!MakePrivateFolders(folder))
        return Error::FromErrno(errno ? errno : ENOTDIR);
    if (!Exists(newFile))
        return Error::FromErrno(errno);

    // What belonged to the old file alone goes before the new file arrives,
    // and no writer makes it anew meanwhile: a journal found beside the new
    // index would be taken for one of its own changes cut short and rolled
    // into it.
    const WriterHold hold(target);
    RemoveOwnCompanions(target);

    // The companions that travel first and the index last: until the index
    // itself is renamed, the old one stays, and a companion that does not
    // belong to the index beside it is one its readers pass over.
    std::vector<std::string> stale;
    for (const std::string& suffix : companionSuffixes) {
        if (!Exists(newFile + suffix)) {
            stale.push_back(target + suffix);
            continue;
        }
        if (Status put = PutFileInPlace(newFile + suffix, target + suffix); !put)
            return put;
    }
    if (Status put = PutFileInPlace(newFile, target); !put)
        return put;
    for (const std::string& path : stale)
        unlink(path.c_str());
    SyncFolder(folder);
    return {};
}

bool FlushFile(const std::string& path)
{
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.IsOpen() && fsync(fd.Get()) == 0;
}
