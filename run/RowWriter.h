#pragma once

#include "image/SearchImageBuilder.h"
#include "index/IndexDatabase.h"
#include "platform/BackgroundThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Puts the rows of an indexing run into its fresh database on a thread of its
// own, so that walking the disks and writing the index go on at once. The
// walk hands rows over in batches through a short queue, and waits only when
// the writer is that far behind. Without a thread to be had for the writer,
// the walk writes each batch itself as it fills.
//
// A row's id is known as soon as it is added: a fresh table hands out 1, 2,
// 3… in the order of insertion, which is what lets the walk name a folder as
// its contents' parent before the folder's row is written. The writer checks
// every id the database gives back. Should an insert ever fail (a full disk),
// every later id would be off by one and every parent wrong, so the writer
// stops there and the run fails with the database's reason instead of
// putting a wrong index in place.
class RowWriter {
public:
    // The database must be open on a table that has no rows yet, inside a
    // transaction. Its connection belongs to the writer until Finish or Abandon.
    // Every row written is also added to `image`, when given, so that the
    // run's search image needs no second read of the table.
    RowWriter(IndexDatabase& db, bool lowPriority, SearchImageBuilder* image = nullptr);
    ~RowWriter();
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // Queues a row and returns the id it will have.
    std::int64_t Add(std::int64_t parent, std::string_view name, std::int64_t size, int type, std::uint64_t mdate);
    // Waits until every queued row is written; fails with the database's
    // reason when an insert failed.
    Status Finish();
    // Drops what is still queued and waits only for the batch being written.
    void Abandon();
    // An insert failed: the run cannot succeed and the walk may as well stop.
    bool Failed() const { return m_failed.load(std::memory_order_relaxed); }

private:
    struct Row {
        std::int64_t parent;
        std::int64_t size;
        std::uint64_t mdate;
        std::uint32_t nameOffset;
        std::uint32_t nameLength;
        int type;
    };
    // Names are kept in one string per batch rather than one per row.
    struct Batch {
        std::vector<Row> rows;
        std::string names;
    };

    // Small batches keep the share of work between walk and writer even.
    static constexpr std::size_t kBatchRows = 1024;
    static constexpr std::size_t kMaxBatches = 16;

    void Queue(const Row& row, std::string_view name);
    void TakeFreeBatch();
    void HandOver();
    void WriterLoop();
    void Write(const Batch& batch);
    void Stop(bool abandon);

    IndexDatabase& m_db;
    SearchImageBuilder* m_image;
    std::int64_t m_nextId = 1;     // the walk's side: the id of the next row added
    std::int64_t m_writtenId = 0;  // the writer's side: the id of the last row written
    std::unique_ptr<Batch> m_current;
    std::size_t m_batchCount = 0;

    std::mutex m_mutex;
    std::condition_variable m_filled;
    std::condition_variable m_emptied;
    std::deque<std::unique_ptr<Batch>> m_full;
    std::vector<std::unique_ptr<Batch>> m_free;
    bool m_closing = false;
    bool m_abandoned = false;

    std::atomic<bool> m_failed{false};
    std::string m_error;
    BackgroundThread m_thread;
};
