#include "live/LiveSweep.h"

#include "index/IndexReader.h"
#include "index/RowReader.h"
#include "indexer/FileTime.h"
#include "platform/DirectoryListing.h"
#include "platform/FolderContents.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>

namespace {

// Folders read from the index at a time: each read is short, so that the
// live index's commits never wait long for the sweep.
constexpr int kFoldersPerRead = 64;
} // namespace

LiveSweep::LiveSweep(std::string indexPath, std::chrono::milliseconds round, std::function<void()> found,
                         std::function<void()> roundDone)
    : m_indexPath(std::move(indexPath)), m_rules(Exclusions(), m_indexPath), m_round(round),
      m_found(std::move(found)), m_roundDone(std::move(roundDone))
{
}

LiveSweep::~LiveSweep() = default;

Status LiveSweep::Start() { return m_thread.Start([this] { Run(); }); }

void LiveSweep::RequestStop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_stopped.notify_all();
}

std::vector<std::int64_t> LiveSweep::TakeChanged()
{
    std::vector<std::int64_t> changed;
    {
        std::lock_guard lock(m_mutex);
        changed.swap(m_changed);
    }
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    return changed;
}

void LiveSweep::Run()
{
    while (SweepRound()) {
    }
}

bool LiveSweep::WaitUntil(std::chrono::steady_clock::time_point until)
{
    std::unique_lock lock(m_mutex);
    return !m_stopped.wait_until(lock, until, [&] { return m_stop; });
}

bool LiveSweep::Stopping()
{
    std::lock_guard lock(m_mutex);
    return m_stop;
}

void LiveSweep::Report(const std::vector<std::int64_t>& changed)
{
    if (changed.empty())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_changed.insert(m_changed.end(), changed.begin(), changed.end());
    }
    m_found();
}

bool LiveSweep::SweepRound()
{
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + m_round;
    ++m_rounds;
    // Opened each round, so that an index put in place meanwhile is the one
    // swept; one that cannot be read now is tried again next round.
    IndexReader reader;
    if (!reader.Open(m_indexPath))
        return WaitUntil(end);
    RowReader rows(reader.Handle());

    // Folders in the order of their ids, and the round's time spent in step
    // with them: each is looked at once a round, about when its turn comes.
    const Result<std::int64_t> lastId = rows.LastId();
    if (!lastId)
        return WaitUntil(end);
    std::vector<IndexRow> folders;
    std::vector<std::int64_t> changed;
    for (std::int64_t after = 0; rows.FoldersAfter(after, kFoldersPerRead, folders) && !folders.empty();
         after = folders.back().id) {
        for (const IndexRow& folder : folders) {
            if (Stopping())
                return false;
            const bool withFiles = (static_cast<std::uint64_t>(folder.id) + m_rounds) % kFileRounds == 0;
            if (HasChanged(rows, folder, withFiles))
                changed.push_back(folder.id);
        }
        Report(changed);
        changed.clear();
        const double share = *lastId > 0 ? std::min(1.0, static_cast<double>(folders.back().id) / *lastId) : 1.0;
        if (!WaitUntil(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(m_round * share)))
            return false;
    }
    if (m_roundDone)
        m_roundDone();
    return WaitUntil(end);
}

bool LiveSweep::HasChanged(RowReader& rows, const IndexRow& folder, bool withFiles)
{
    if (!m_rules.MayHoldRows(folder.name, folder.parent == 0))
        return false; // kept, never entered
    std::size_t children = 0;
    const UniqueFd fd = OpenFolderPath(folder.name);
    if (!fd.IsOpen()) {
        switch (EntryRules::WhenNotOpened(errno)) {
        case EntryRules::Unopened::Unreadable:
            // Closed to the user: it keeps its row, without what was below it.
            return rows.FilesIn(folder.id, m_files, children) && children > 0;
        case EntryRules::Unopened::Replaced:
            return true; // its own folder's listing tells what it became
        case EntryRules::Unopened::Failure:
            break;
        }
        return false;
    }
    struct statx self;
    if (statx(fd.Get(), "", AT_EMPTY_PATH, STATX_MTIME | STATX_TYPE | STATX_INO, &self) != 0)
        return false;
    if (folder.parent != 0 && IsMountRootAt(fd.Get(), self))
        return false; // another file system: recorded, never entered
    // The index's own files change its folder with every batch.
    const bool own = m_rules.IsOwnFolder(makedev(self.stx_dev_major, self.stx_dev_minor), self.stx_ino);
    if (!own && static_cast<std::int64_t>(FileTimeOf(self.stx_mtime)) != folder.mdate)
        return true;
    if (!withFiles)
        return false;
    if (!rows.FilesIn(folder.id, m_files, children))
        return false;
    for (const RowReader::FileRow& file : m_files) {
        EntryStatus status;
        const int error = StateEntryAt(fd.Get(), file.name.c_str(), status) ? 0 : errno;
        if (error == ENOENT || (error == 0 && S_ISDIR(status.mode)))
            return true;
        // The row the live index would make of it now.
        const EntryRules::FileRow row = m_rules.FileRowOf({file.name, DT_UNKNOWN, error, &status});
        if (row.size != file.size || row.mdate != file.mdate || row.type != file.type)
            return true;
    }
    // No rows below it, yet entries in it: it could not be read when it was
    // listed, and can now.
    DirectoryListing::Entry entry;
    return children == 0 && !own && m_listing.Read(fd.Get()) && m_listing.Next(entry);
}
