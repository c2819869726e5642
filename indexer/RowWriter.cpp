/*
 * Moves rows from the calling thread into the database through recycled batches. Add, AddUnstated
 * and CloseFolder append to m_current; HandOver moves it to m_full, WriterLoop passes it to Write,
 * and the emptied batch returns through m_free to TakeFreeBatch. The mutex guards both lists and
 * the closing flags, while m_current, m_nextId and m_batchCount have no lock, so the queuing calls
 * must come from one thread. Finish writes out what is queued, Abandon drops it, and both join the
 * thread and close leftover descriptors.
 */
#include "indexer/RowWriter.h"

#include "indexer/FileTime.h"
#include "indexer/FileType.h"
#include "platform/DirectoryListing.h"
#include "platform/ThreadPriority.h"

#include <sqlite3.h>
#include <system_error>
#include <unistd.h>

RowWriter::RowWriter(IndexDatabase& db, bool lowPriority, std::size_t fdLimit, SearchImageBuilder* image)
    : m_db(db), m_image(image), m_fdLimit(fdLimit)
{
    try {
        m_thread = std::thread(&RowWriter::WriterLoop, this, lowPriority);
    } catch (const std::system_error&) {
        // No second thread: the walk writes each batch itself, just more slowly.
    }
}

RowWriter::~RowWriter() { Stop(true); }

std::int64_t RowWriter::Add(std::int64_t parent, std::string_view name, std::int64_t size, int type,
                            std::uint64_t mdate)
{
    Queue({parent, size, mdate, 0, 0, type, -1, Kind::Insert}, name);
    // Must advance in step with m_writtenId in Write; CloseFolder entries take no id on either
    // side.
    return m_nextId++;
}

std::int64_t RowWriter::AddUnstated(std::int64_t parent, std::string_view name, int type, int dirFd)
{
    Queue({parent, 0, 0, 0, 0, type, dirFd, Kind::StatAndInsert}, name);
    return m_nextId++;
}

void RowWriter::CloseFolder(UniqueFd fd)
{
    if (m_handedFds.load() >= m_fdLimit) {
        // Without this the wait could last for ever: the closes it waits for may still sit in
        // m_current, which the writer cannot see.
        HandOver(); // the rows that name the waiting descriptors, and their closes
        std::unique_lock lock(m_mutex);
        m_fdClosed.wait(lock, [&] { return m_handedFds.load() < m_fdLimit; });
    }
    m_handedFds.fetch_add(1);
    Queue({0, 0, 0, 0, 0, 0, fd.Release(), Kind::CloseFolder}, {});
}

void RowWriter::Queue(const Row& row, std::string_view name)
{
    if (!m_current)
        TakeFreeBatch();
    Batch& batch = *m_current;
    Row& queued = batch.rows.emplace_back(row);
    // An offset, not a pointer, since appending may reallocate the string. Names "a" and "bc" get
    // offsets 0 and 2, with lengths 1 and 2 that leave out the NUL.
    queued.nameOffset = static_cast<std::uint32_t>(batch.names.size());
    queued.nameLength = static_cast<std::uint32_t>(name.size());
    batch.names.append(name);
    batch.names.push_back('\0');
    if (batch.rows.size() == kBatchRows)
        HandOver();
}

bool RowWriter::Finish(std::string& error)
{
    Stop(false);
    error = m_error;
    return !Failed();
}

void RowWriter::Abandon() { Stop(true); }

void RowWriter::TakeFreeBatch()
{
    std::unique_lock lock(m_mutex);
    // At most kMaxBatches batches ever exist, which bounds memory and makes a fast walk wait here
    // for the writer.
    if (m_free.empty() && m_batchCount == kMaxBatches)
        m_emptied.wait(lock, [&] { return !m_free.empty(); });
    if (m_free.empty()) {
        ++m_batchCount;
        m_current = std::make_unique<Batch>();
        m_current->rows.reserve(kBatchRows);
        return;
    }
    m_current = std::move(m_free.back());
    m_free.pop_back();
    m_current->rows.clear();
    m_current->names.clear();
}

void RowWriter::HandOver()
{
    if (!m_current || m_current->rows.empty())
        return;
    // Without a thread the batch is written on the spot and stays m_current, so its storage is
    // reused and m_full stays empty.
    if (!m_thread.joinable()) {
        Write(*m_current);
        m_current->rows.clear();
        m_current->names.clear();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_full.push_back(std::move(m_current));
        m_queued.store(m_full.size(), std::memory_order_relaxed);
    }
    m_filled.notify_one();
}

void RowWriter::Stop(bool abandon)
{
    if (!abandon)
        HandOver();
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        m_abandoned = m_abandoned || abandon;
    }
    m_filled.notify_one();
    // Once joined, the lists and m_error can be read without the lock. A second Stop, as from the
    // destructor after Finish, finds nothing left to do.
    if (m_thread.joinable())
        m_thread.join();

    // What was never written still holds descriptors.
    for (const auto& batch : m_full)
        CloseFolders(*batch);
    m_full.clear();
    if (m_current)
        CloseFolders(*m_current);
    m_current.reset();
}

void RowWriter::WriterLoop(bool lowPriority)
{
    if (lowPriority)
        LowerThreadPriority();
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_filled.wait(lock, [&] { return !m_full.empty() || m_closing; });
        // Closing alone does not end the loop while batches remain; abandoning does, and leaves
        // them in m_full for Stop to close their descriptors.
        if (m_abandoned || m_full.empty())
            return;
        std::unique_ptr<Batch> batch = std::move(m_full.front());
        m_full.pop_front();
        m_queued.store(m_full.size(), std::memory_order_relaxed);
        // Write must run unlocked: CloseHanded takes this same mutex, and the walk needs it to
        // hand over more.
        lock.unlock();
        Write(*batch);
        lock.lock();
        m_free.push_back(std::move(batch));
        m_emptied.notify_one();
    }
}

void RowWriter::Write(const Batch& batch)
{
    for (const Row& row : batch.rows) {
        if (row.kind == Kind::CloseFolder) {
            // Comes before the failure check, so descriptors are closed and a waiting CloseFolder
            // wakes even after a failed insert.
            CloseHanded(row.dirFd);
            continue;
        }
        // After a failure the rows only pass through, so the walk never waits on them.
        if (Failed())
            continue;
        const char* name = batch.names.data() + row.nameOffset;
        std::int64_t size = row.size;
        std::uint64_t mdate = row.mdate;
        int type = row.type;
        struct statx status;
        // If the status call fails, the row is still inserted with size 0, time 0 and the type it
        // was queued with, which keeps the ids in sequence.
        if (row.kind == Kind::StatAndInsert &&
            StatEntryAt(row.dirFd, name, STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME, status)) {
            size = static_cast<std::int64_t>(status.stx_size);
            mdate = FileTimeOf(status.stx_mtime);
            type = ApplyModeRule(type, status.stx_mode);
        }
        const std::int64_t id = m_db.InsertRow(row.parent, std::string_view(name, row.nameLength), size, type, &mdate);
        if (id != ++m_writtenId) {
            m_error = "Cannot write the new index: " + m_db.LastError().Reason();
            m_failed.store(true, std::memory_order_relaxed);
        } else if (m_image) {
            // Ids run 1, 2, 3… (checked above), so row numbers are ids less one.
            const std::string_view stored(name, row.nameLength);
            // A parent id of 5 becomes row number 4; a parent of 0 has no row.
            m_image->Add(id, row.parent > 0 ? static_cast<std::uint32_t>(row.parent - 1) : SearchImageBuilder::kNoRow,
                         &stored, type, size, static_cast<std::int64_t>(mdate));
        }
    }
}

void RowWriter::CloseFolders(const Batch& batch)
{
    for (const Row& row : batch.rows)
        if (row.kind == Kind::CloseFolder)
            CloseHanded(row.dirFd);
}

void RowWriter::CloseHanded(int fd)
{
    close(fd);
    {
        // Lowering the count under the mutex keeps CloseFolder from missing the wake-up between
        // testing its condition and going to sleep.
        std::lock_guard lock(m_mutex);
        m_handedFds.fetch_sub(1);
    }
    m_fdClosed.notify_all();
}
