/*
 * Runs searches and sorts on a thread of their own and brings the answers back to the client's
 * thread. Each search or sort takes the next generation from m_latest, which makes the ones before
 * it outdated: they are skipped in the queue, cut short while running, or dropped on their return.
 * Follow, SetMatchDefaults and Check take no generation, so they run in their turn without
 * overtaking a search.
 */
#include "ui/index/SearchWorker.h"

#include "search/Searcher.h"

#include <QMetaObject>

#include <mutex>

// The worker's side: lives on the worker's thread and is the only user of
// the Searcher.
class SearchWorker::Runner : public QObject {
public:
    Runner(const std::atomic<std::uint64_t>& latest, std::string indexPath, std::string timingsPath)
        : m_latest(latest), m_searcher(std::move(indexPath))
    {
        m_searcher.SetTimingsPath(std::move(timingsPath));
        // Each new image is checked against its sums here, never on the
        // client's thread: a damaged one is refused rather than shown as
        // wrong rows.
        m_searcher.SetVerifyImages(true);
        // A search through SQL is cut short as soon as a newer request comes.
        m_searcher.SetKeepGoing([this] { return m_current == m_latest.load(std::memory_order_relaxed); });
    }

    void Run(std::uint64_t generation, const Work& work)
    {
        // Queued behind a newer request: the client has moved on.
        if (generation != m_latest.load()) {
            // The work is called even so, with its last argument true, so that each kind of
            // request decides what being overtaken means; Search and Sort just return.
            work(m_searcher, generation, true);
            return;
        }
        // Must be set before the work runs: the keep-going test compares it with m_latest, and an
        // older value would cut this very search short.
        m_current = generation;
        RunHook();
        work(m_searcher, generation, false);
    }

    Searcher& Engine() { return m_searcher; }

    void SetHook(std::function<void()> hook)
    {
        std::lock_guard lock(m_hookMutex);
        m_hook = std::move(hook);
    }

private:
    void RunHook()
    {
        // Copied under the lock and called outside it, so a hook that blocks for long doesn't hold
        // up SetHook() on another thread.
        std::function<void()> hook;
        {
            std::lock_guard lock(m_hookMutex);
            hook = m_hook;
        }
        if (hook)
            hook();
    }

    const std::atomic<std::uint64_t>& m_latest;
    Searcher m_searcher;
    std::uint64_t m_current = 0;
    std::mutex m_hookMutex;
    std::function<void()> m_hook;
};

SearchWorker::SearchWorker(std::string indexPath, std::string timingsPath, QObject* parent)
    : QObject(parent), m_runner(new Runner(m_latest, std::move(indexPath), std::move(timingsPath)))
{
    qRegisterMetaType<SearchAnswer>();
    qRegisterMetaType<IndexCheck>();
    m_thread.setObjectName(QStringLiteral("search"));
    // The runner was made without a parent, since Qt doesn't move an object that has one; the
    // connection below deletes it when the thread finishes.
    m_runner->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_runner, &QObject::deleteLater);
    m_thread.start();
}

SearchWorker::~SearchWorker()
{
    m_latest.fetch_add(1); // cuts a search through SQL short
    m_thread.quit();
    // The runner reads m_latest by reference, so its thread must have ended before the members go.
    m_thread.wait();
}

std::uint64_t SearchWorker::Post(Work work)
{
    // fetch_add returns the old value: with m_latest at 4, this request is 5 and so is m_latest.
    // It rises here, on the caller's thread, so a running search 4 sees it before 5 leaves the
    // queue.
    const std::uint64_t generation = m_latest.fetch_add(1) + 1;
    QMetaObject::invokeMethod(m_runner, [runner = m_runner, generation, work = std::move(work)] {
        runner->Run(generation, work);
    });
    return generation;
}

void SearchWorker::Back(std::function<void()> work)
{
    QMetaObject::invokeMethod(this, std::move(work));
}

std::uint64_t SearchWorker::Search(const QString& text, int category, std::optional<SortOrder> order)
{
    return Post([this, text, category, order](Searcher& searcher, std::uint64_t generation, bool overtaken) {
        if (overtaken)
            return; // its answer would go unheard
        SearchAnswer answer;
        answer.generation = generation;
        auto results = searcher.Query(text.toStdString(), category);
        if (results) {
            if (order)
                *results = (*results)->Sorted(order->column, order->descending);
            answer.results = std::move(*results);
            answer.fromImage = searcher.Image() != nullptr;
        } else {
            answer.code = results.Code();
            answer.reason = QString::fromStdString(results.Reason());
        }
        // Back on the client's thread, where an answer that a newer request
        // overtook meanwhile is dropped.
        Back([this, answer] {
            if (answer.generation == m_latest.load())
                emit answered(answer);
        });
    });
}

std::uint64_t SearchWorker::Sort(std::shared_ptr<const ResultList> list, SortOrder order)
{
    // The captured pointer keeps the list alive while the request waits, even if the client lets
    // go of it.
    return Post([this, list = std::move(list), order](Searcher&, std::uint64_t generation, bool overtaken) {
        if (overtaken)
            return;
        SearchAnswer answer;
        answer.generation = generation;
        answer.results = list->Sorted(order.column, order.descending);
        answer.sortOnly = true;
        Back([this, answer] {
            if (answer.generation == m_latest.load())
                emit answered(answer);
        });
    });
}

void SearchWorker::Follow()
{
    QMetaObject::invokeMethod(m_runner, [runner = m_runner] { (void)runner->Engine().Follow(); });
}

void SearchWorker::SetMatchDefaults(bool matchCase, bool matchPath)
{
    QMetaObject::invokeMethod(m_runner, [runner = m_runner, matchCase, matchPath] {
        runner->Engine().SetMatchDefaults(matchCase, matchPath);
    });
}

void SearchWorker::Check()
{
    QMetaObject::invokeMethod(m_runner, [this, runner = m_runner] {
        IndexCheck check;
        const Status followed = runner->Engine().Follow();
        check.ok = followed.Ok();
        if (!followed) {
            check.code = followed.Code();
            check.reason = QString::fromStdString(followed.Reason());
        }
        // No generation is compared: a check is reported even when searches were posted meanwhile.
        Back([this, check] { emit checked(check); });
    });
}

void SearchWorker::SetSearchHook(std::function<void()> hook)
{
    // Called directly rather than queued, so it takes effect while the worker is busy; m_hookMutex
    // makes that possible.
    m_runner->SetHook(std::move(hook));
}
