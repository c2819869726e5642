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
#include <utility>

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

// Searches the index for one client on a thread of its own: the window has
// one, and so has each of the desktop's search services (the shell's search
// provider, KRunner's runner). The client never waits for a search — not for
// a busy index, the live writer's overlay nor a search through SQL — and one
// client's searches never wait for another's. The thread owns the worker's
// Searcher, which follows every index that replaces the one at the path; the
// image it answers from is the process's one mapping of it (ImageCache),
// checked against its sums once.
//
// The newest request wins: one asked for while an older one of the same
// worker is queued or running makes the older one's answer go unheard (one
// through SQL is cut short, one not yet started is passed over). Answers
// reach the client on the thread that made the worker, in the order asked.
//
// Made, used and destroyed on one thread (the client's); the destructor waits
// for the request under way, cut short where it can be.
class SearchWorker : public QObject {
    Q_OBJECT

public:
    // Searches the index at `indexPath`, writing each completed search's
    // timings to `timingsPath` (empty: none).
    explicit SearchWorker(std::string indexPath, std::string timingsPath = {}, QObject* parent = nullptr);
    ~SearchWorker() override;

    // The window's search: the query `text` in `category`, its rows in
    // `order` when given (else as found); its answer comes through answered()
    // unless a newer request was made meanwhile. Returns its generation.
    std::uint64_t Search(const QString& text, int category, std::optional<SortOrder> order = std::nullopt);
    // Puts `list` (a search's answer) in `order`, on the worker, without
    // searching again; answered as a search is.
    std::uint64_t Sort(std::shared_ptr<const ResultList> list, SortOrder order);

    // Any client's request: `job` runs on the worker's thread with its
    // Searcher, and what it gives reaches `reply` on the client's thread. A
    // request overtaken before it started is not run: `reply` gets
    // `passedOver`, since the client has moved on. Returns its generation.
    template <class Answer>
    std::uint64_t Ask(std::function<Answer(Searcher&)> job, std::function<void(const Answer&)> reply,
                      Answer passedOver);

    // Has the worker open the index the path names, when it is not the one open.
    void Follow();
    // Every search after this one matches case and the full path by default.
    void SetMatchDefaults(bool matchCase, bool matchPath);
    // Asks whether the index can be searched; the answer comes through checked().
    void Check();
    // The generation of the newest request.
    std::uint64_t Latest() const { return m_latest.load(); }

    // Runs `hook` on the worker's thread at the start of every request it
    // runs, before the index is touched (tests hold a search there).
    void SetSearchHook(std::function<void()> hook);

signals:
    void answered(const SearchAnswer& answer);
    void checked(const IndexCheck& check);

private:
    class Runner;
    // What a request does on the worker's thread; `overtaken` when a newer
    // request was made before it started.
    using Work = std::function<void(Searcher& searcher, std::uint64_t generation, bool overtaken)>;

    // Makes `work` the newest request.
    std::uint64_t Post(Work work);
    // From the worker's thread: runs `work` on the client's.
    void Back(std::function<void()> work);

    QThread m_thread;
    Runner* m_runner; // lives on m_thread, deleted when it ends
    std::atomic<std::uint64_t> m_latest{0};
};

template <class Answer>
std::uint64_t SearchWorker::Ask(std::function<Answer(Searcher&)> job, std::function<void(const Answer&)> reply,
                                Answer passedOver)
{
    return Post([this, job = std::move(job), reply = std::move(reply), passedOver = std::move(passedOver)](
                    Searcher& searcher, std::uint64_t, bool overtaken) {
        Answer answer = overtaken ? passedOver : job(searcher);
        Back([reply, answer = std::move(answer)] { reply(answer); });
    });
}
