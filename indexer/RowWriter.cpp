#include "indexer/RowWriter.h"

#include "platform/ThreadPriority.h"

#include <sqlite3.h>
#include <system_error>

RowWriter::RowWriter(IndexDatabase& db, bool lowPriority) : m_db(db)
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
    if (!m_current)
        TakeFreeBatch();
    Batch& batch = *m_current;
    batch.rows.push_back({parent, size, mdate, static_cast<std::uint32_t>(batch.names.size()),
                          static_cast<std::uint32_t>(name.size()), type});
    batch.names.append(name);
    if (batch.rows.size() == kBatchRows)
        HandOver();
    return m_nextId++;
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
    if (!m_thread.joinable()) {
        Write(*m_current);
        m_current->rows.clear();
        m_current->names.clear();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_full.push_back(std::move(m_current));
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
    if (m_thread.joinable())
        m_thread.join();
}

void RowWriter::WriterLoop(bool lowPriority)
{
    if (lowPriority)
        LowerThreadPriority();
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_filled.wait(lock, [&] { return !m_full.empty() || m_closing; });
        if (m_abandoned || m_full.empty())
            return;
        std::unique_ptr<Batch> batch = std::move(m_full.front());
        m_full.pop_front();
        lock.unlock();
        Write(*batch);
        lock.lock();
        m_free.push_back(std::move(batch));
        m_emptied.notify_one();
    }
}

void RowWriter::Write(const Batch& batch)
{
    // After a failure the batches only pass through, so the walk never waits on them.
    if (Failed())
        return;
    for (const Row& row : batch.rows) {
        const std::string_view name(batch.names.data() + row.nameOffset, row.nameLength);
        const std::int64_t id = m_db.InsertRow(row.parent, name, row.size, row.type, &row.mdate);
        if (id != ++m_writtenId) {
            m_error = std::string("Cannot write the new index: ") + sqlite3_errmsg(m_db.Handle());
            m_failed.store(true, std::memory_order_relaxed);
            return;
        }
    }
}
