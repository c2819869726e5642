#pragma once

#include "platform/Result.h"
#include "search/ResultList.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class Searcher;

// The order the list is asked for: a column's, rising or falling.
struct SortOrder {
    SortColumn column = SortColumn::Name;
    bool descending = false;
    bool operator==(const SortOrder&) const = default;
};

// What a search on the worker gave: its list, or why there is none.
struct SearchAnswer {
    std::uint64_t generation = 0;
    std::shared_ptr<const ResultList> results; // null when the search failed
    bool fromImage = false;                    // answered from the index's search image, not through SQL
    bool sortOnly = false;                     // the list shown before, in another order: nothing searched
    ErrorCode code = ErrorCode::Failed;
    QString reason;
};

// What the index check asked of the worker: whether the index the path names
// can be searched.
struct IndexCheck {
    bool ok = false;
    ErrorCode code = ErrorCode::Failed;
    QString reason;
};

Q_DECLARE_METATYPE(SearchAnswer)
Q_DECLARE_METATYPE(IndexCheck)

// Runs the window's searches on a thread of its own, so that the window never
// waits for one: not for a busy index, not for the live writer's overlay, not
// for a search through SQL. The thread owns the window's Searcher: it opens
// the index, follows every index that replaces it and answers each query.
//
// The newest search wins: a search asked for while another is queued or
// running makes the older one's answer go unheard (one through SQL is cut
// short), so only the newest search's answer ever reaches the window.
class SearchWorker : public QObject {
    Q_OBJECT

public:
    // Searches the index at `indexPath`, writing each completed search's
    // timings to `timingsPath` (empty: none).
    SearchWorker(std::string indexPath, std::string timingsPath, QObject* parent = nullptr);
    // Waits for the search under way (cut short where it can be) and ends the thread.
    ~SearchWorker() override;

    // Starts a search, its rows in `order` when given (else as found); its
    // answer comes through answered() unless a newer search or sort was
    // started meanwhile. Returns its generation.
    std::uint64_t Search(const QString& text, int category, std::optional<SortOrder> order = std::nullopt);
    // Puts `list` (a search's answer) in `order`, on the worker, without
    // searching again; answered as a search is.
    std::uint64_t Sort(std::shared_ptr<const ResultList> list, SortOrder order);
    // Has the worker open the index the path names, when it is not the one open.
    void Follow();
    // Every search after this one matches case and the full path by default.
    void SetMatchDefaults(bool matchCase, bool matchPath);
    // Asks whether the index can be searched; the answer comes through checked().
    void Check();
    // The generation of the newest search asked for.
    std::uint64_t Latest() const { return m_latest.load(); }

    // Runs `hook` on the worker's thread at the start of every search, before
    // the index is touched (tests hold a search there).
    void SetSearchHook(std::function<void()> hook);

signals:
    void answered(const SearchAnswer& answer);
    void checked(const IndexCheck& check);

private:
    class Runner;

    // From the worker's thread: hands `answer` to the window's thread.
    void Deliver(const SearchAnswer& answer);

    QThread m_thread;
    Runner* m_runner; // lives on m_thread, deleted when it ends
    std::atomic<std::uint64_t> m_latest{0};
};
