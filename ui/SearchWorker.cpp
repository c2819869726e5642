/*
 * Runs searches and sorts on a private thread and hands the answers back by signal. The public
 * calls queue work to a Runner living on that thread, which asks the Searcher and returns its
 * answer through Deliver. Each Search or Sort takes the next number from m_latest; an answer whose
 * number is no longer the newest is dropped, before the work starts or on arrival. Queued calls
 * run in the order they were made, so a change of defaults applies to the searches asked for after
 * it.
 */
#include "ui/SearchWorker.h"

#include "search/Searcher.h"

#include <QMetaObject>

#include <mutex>

// The worker's side: lives on the worker's thread and is the only user of
// the Searcher.
class SearchWorker::Runner : public QObject {
public:
    Runner(SearchWorker& owner, std::string indexPath, std::string timingsPath)
        : m_owner(owner), m_searcher(std::move(indexPath))
    {
        m_searcher.SetTimingsPath(std::move(timingsPath));
        // Each new image is read whole once here, never on the window's
        // thread: a damaged one is refused rather than shown as wrong rows.
        m_searcher.SetVerifyImages(true);
        // A search through SQL is cut short as soon as a newer one is asked for.
        m_searcher.SetKeepGoing([this] { return m_current == m_owner.m_latest.load(std::memory_order_relaxed); });
    }

    void Search(std::uint64_t generation, const QString& text, int category, std::optional<SortOrder> order)
    {
        // Queued behind a newer search: its answer would go unheard.
        if (generation != m_owner.m_latest.load())
            return;
        // Must be set before the query: the keep-going test compares it with the newest
        // generation, and an old value would stop the search at once.
        m_current = generation;
        RunHook();
        SearchAnswer answer;
        answer.generation = generation;
        auto results = m_searcher.Query(text.toStdString(), category);
        if (results) {
            // Sorting happens here as well, so the window gets the list ready to show.
            if (order)
                *results = (*results)->Sorted(order->column, order->descending);
            answer.results = std::move(*results);
            answer.fromImage = m_searcher.Image() != nullptr;
        } else {
            // A failure is delivered like a result, with a null list, so that the window hears the
            // reason.
            answer.code = results.Code();
            answer.reason = QString::fromStdString(results.Reason());
        }
        m_owner.Deliver(answer);
    }

    // `list` must not be null. Asking for a sort also raises m_latest, so a search still under way
    // goes unheard.
    void Sort(std::uint64_t generation, const std::shared_ptr<const ResultList>& list, SortOrder order)
    {
        if (generation != m_owner.m_latest.load())
            return;
        SearchAnswer answer;
        answer.generation = generation;
        answer.results = list->Sorted(order.column, order.descending);
        answer.sortOnly = true;
        m_owner.Deliver(answer);
    }

    void Follow() { (void)m_searcher.Follow(); }
    void SetMatchDefaults(bool matchCase, bool matchPath) { m_searcher.SetMatchDefaults(matchCase, matchPath); }

    // Takes no generation, so its answer is sent even when searches are asked for meanwhile.
    void Check()
    {
        IndexCheck check;
        const Status followed = m_searcher.Follow();
        check.ok = followed.Ok();
        if (!followed) {
            check.code = followed.Code();
            check.reason = QString::fromStdString(followed.Reason());
        }
        // With the owner as context the call is queued to the owner's thread, and `check` travels
        // as a copy.
        QMetaObject::invokeMethod(&m_owner, [owner = &m_owner, check] { emit owner->checked(check); });
    }

    // Called straight from the caller's thread, not queued, hence the lock. A new hook therefore
    // also applies to searches already waiting.
    void SetHook(std::function<void()> hook)
    {
        std::lock_guard lock(m_hookMutex);
        m_hook = std::move(hook);
    }

private:
    void RunHook()
    {
        // The copy is run outside the lock, so a hook that blocks does not also block SetHook.
        std::function<void()> hook;
        {
            std::lock_guard lock(m_hookMutex);
            hook = m_hook;
        }
        if (hook)
            hook();
    }

    // Stays valid because the owner's destructor waits for the thread to end.
    SearchWorker& m_owner;
    Searcher m_searcher;
    // Touched on the worker's thread only, so it need not be atomic. Generations start at 1, so 0
    // belongs to no search.
    std::uint64_t m_current = 0;
    std::mutex m_hookMutex;
    std::function<void()> m_hook;
};

SearchWorker::SearchWorker(std::string indexPath, std::string timingsPath, QObject* parent)
    : QObject(parent), m_runner(new Runner(*this, std::move(indexPath), std::move(timingsPath)))
{
    qRegisterMetaType<SearchAnswer>();
    qRegisterMetaType<IndexCheck>();
    m_thread.setObjectName(QStringLiteral("search"));
    // Possible only because the Runner has no parent. From here on, calls invoked on it run on the
    // worker's thread.
    m_runner->moveToThread(&m_thread);
    // The deletion is carried out as the thread ends, so the Searcher is destroyed on the thread
    // that used it.
    connect(&m_thread, &QThread::finished, m_runner, &QObject::deleteLater);
    m_thread.start();
}

SearchWorker::~SearchWorker()
{
    m_latest.fetch_add(1); // cuts a search through SQL short
    // Searches still queued find themselves overtaken and return at once. The wait must end before
    // the members go, since the Runner reads m_latest through its owner.
    m_thread.quit();
    m_thread.wait();
}

void SearchWorker::Deliver(const SearchAnswer& answer)
{
    // On the window's thread, where an answer that a newer search overtook
    // meanwhile is dropped.
    QMetaObject::invokeMethod(this, [this, answer] {
        if (answer.generation == m_latest.load())
            emit answered(answer);
    });
}

std::uint64_t SearchWorker::Search(const QString& text, int category, std::optional<SortOrder> order)
{
    // fetch_add gives the value before the addition, so the first search is 1. Raising the number
    // before queuing lets a running search through SQL see at once that it is overtaken.
    const std::uint64_t generation = m_latest.fetch_add(1) + 1;
    QMetaObject::invokeMethod(m_runner, [runner = m_runner, generation, text, category, order] {
        runner->Search(generation, text, category, order);
    });
    return generation;
}

std::uint64_t SearchWorker::Sort(std::shared_ptr<const ResultList> list, SortOrder order)
{
    const std::uint64_t generation = m_latest.fetch_add(1) + 1;
    // The queued call shares ownership of the list, so the window may let go of it before the sort
    // runs.
    QMetaObject::invokeMethod(m_runner, [runner = m_runner, generation, list = std::move(list), order] {
        runner->Sort(generation, list, order);
    });
    return generation;
}

void SearchWorker::Follow()
{
    QMetaObject::invokeMethod(m_runner, [runner = m_runner] { runner->Follow(); });
}

void SearchWorker::SetMatchDefaults(bool matchCase, bool matchPath)
{
    QMetaObject::invokeMethod(m_runner, [runner = m_runner, matchCase, matchPath] {
        runner->SetMatchDefaults(matchCase, matchPath);
    });
}

void SearchWorker::Check()
{
    QMetaObject::invokeMethod(m_runner, [runner = m_runner] { runner->Check(); });
}

void SearchWorker::SetSearchHook(std::function<void()> hook)
{
    m_runner->SetHook(std::move(hook));
}
