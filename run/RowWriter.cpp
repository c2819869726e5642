/*
 * Carries rows from the walk to the database in batches. Add gives a row its id and puts it in
 * m_current; a full batch moves to m_full, the writer thread inserts its rows and returns it
 * through m_free for the walk to fill again. Both lists and the closing flags are shared under
 * m_mutex, while a batch belongs to one side at a time and is filled or written without the lock.
 */
#include "run/RowWriter.h"

RowWriter::RowWriter(IndexDatabase& db, bool lowPriority, SearchImageBuilder* image)
    : m_db(db), m_image(image),
      m_thread("lumidex-write", lowPriority ? BackgroundThread::Priority::Lowered : BackgroundThread::Priority::Inherited)
{
    // Without a thread of its own, the walk writes each batch itself, just more slowly.
    static_cast<void>(m_thread.Start([this] { WriterLoop(); }));
}

RowWriter::~RowWriter() { Stop(true); }

std::int64_t RowWriter::Add(std::int64_t parent, std::string_view name, std::int64_t size, int type,
                            std::uint64_t mdate)
{
    Queue({parent, size, mdate, 0, 0, type}, name);
    return m_nextId++;
}

void RowWriter::Queue(const Row& row, std::string_view name)
{
    if (!m_current)
        TakeFreeBatch();
    Batch& batch = *m_current;
    Row& queued = batch.rows.emplace_back(row);
    // An offset stays valid when the string grows and moves: after "a" and "docs" the next name
    // starts at 5.
    queued.nameOffset = static_cast<std::uint32_t>(batch.names.size());
    queued.nameLength = static_cast<std::uint32_t>(name.size());
    batch.names.append(name);
    if (batch.rows.size() == kBatchRows)
        HandOver();
}

Status RowWriter::Finish()
{
    Stop(false);
    // m_failed is relaxed and does not publish m_error; the join in Stop is what makes the text
    // readable here.
    if (Failed())
        return Error(m_error);
    return {};
}

void RowWriter::Abandon() { Stop(true); }

void RowWriter::TakeFreeBatch()
{
    std::unique_lock lock(m_mutex);
    // The walk blocks only with all 16 batches in use. After a failure Write returns at once and
    // batches still come back, so this wait ends then too.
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
    // Without a thread the batch is emptied in place and m_current stays set, so no second batch
    // is needed.
    if (!m_thread.Running()) {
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
    // A batch is otherwise handed over only at 1024 rows, so the part-filled last one must go now,
    // before m_closing lets the writer leave.
    if (!abandon)
        HandOver();
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        m_abandoned = m_abandoned || abandon;
    }
    m_filled.notify_one();
    m_thread.Join();

    m_full.clear();
    m_current.reset();
}

void RowWriter::WriterLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_filled.wait(lock, [&] { return !m_full.empty() || m_closing; });
        // Closing alone does not end the loop while batches remain; abandoning does, whatever is
        // queued.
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
    for (const Row& row : batch.rows) {
        // After a failure the rows only pass through, so the walk never waits on them.
        if (Failed())
            return;
        const std::string_view name(batch.names.data() + row.nameOffset, row.nameLength);
        std::uint64_t mdate = row.mdate;
        const std::int64_t id = m_db.InsertRow(row.parent, name, row.size, row.type, &mdate);
        if (id != ++m_writtenId) {
            m_error = "Cannot write the new index: " + m_db.LastError().Reason();
            m_failed.store(true, std::memory_order_relaxed);
        } else if (m_image) {
            // Ids run 1, 2, 3… (checked above), so row numbers are ids less one.
            m_image->Add(id, row.parent > 0 ? static_cast<std::uint32_t>(row.parent - 1) : SearchImageBuilder::kNoRow,
                         &name, row.type, row.size, static_cast<std::int64_t>(mdate));
        }
    }
}
