#include "ui/DesktopSearchWorker.h"

#include "indexer/FileType.h"
#include "search/Searcher.h"

#include <QMetaObject>
#include <QMimeDatabase>
#include <QStringList>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace {

// A longer text is nobody's search: it is answered with nothing rather than
// parsed and matched against every name.
constexpr qsizetype kMaxTextLength = 1024;

// An answer with no rows: for a text that is nobody's search, and for a
// request the desktop has moved on from.
DesktopAnswer Nothing()
{
    DesktopAnswer answer;
    answer.ok = true;
    answer.all = std::make_shared<const ResultList>();
    return answer;
}

} // namespace

// The worker's side: lives on the worker's thread and is the only user of
// the Searcher.
class DesktopSearchWorker::Runner : public QObject {
public:
    Runner(DesktopSearchWorker& owner, std::string indexPath) : m_owner(owner), m_searcher(std::move(indexPath))
    {
        // A search through SQL is cut short as soon as a newer request comes.
        m_searcher.SetKeepGoing([this] { return !Overtaken(m_current); });
        // As the window's: read whole once on this thread, a damaged image refused.
        m_searcher.SetVerifyImages(true);
    }

    bool Overtaken(std::uint64_t generation) const
    {
        return generation != m_owner.m_latest.load(std::memory_order_relaxed);
    }

    DesktopAnswer Search(std::uint64_t generation, const QString& text)
    {
        Start(generation);
        if (text.size() > kMaxTextLength)
            return Nothing();
        const std::string query = text.toStdString();
        auto found = m_searcher.Query(query, 0);
        if (!found)
            return Failed(found);
        const std::shared_ptr<const ResultList> all = std::move(*found);
        const Ranking ranking = Ranking::OfQuery(query);
        return Answer(ranking, *all, ranking.Best(*all, kLimit, m_searcher.SearchThreads()), all);
    }

    DesktopAnswer Narrow(std::uint64_t generation, const ResultList& previous, const QString& text)
    {
        Start(generation);
        if (text.size() > kMaxTextLength)
            return Nothing();
        const std::string query = text.toStdString();
        // The rows kept are ranked as they are told, a stretch at a time,
        // while their names are still at hand: read again afterwards, over
        // the whole list, they would have to come from memory a second time.
        const Ranking ranking = Ranking::OfQuery(query);
        std::vector<Ranking::Picker> pickers(m_searcher.SearchThreads(), Ranking::Picker(ranking, previous, kLimit));
        auto found = m_searcher.Narrow(previous, query, 0,
                                       [&](std::size_t part, std::size_t begin, std::size_t end,
                                           const std::vector<char>& taken) { pickers[part].Add(begin, end, taken.data()); });
        if (!found)
            return Failed(found);
        // The narrowed list holds the same rows: the best are told from
        // where they stand in `previous`.
        return Answer(ranking, previous, Ranking::Best(pickers, kLimit), std::move(*found));
    }

    void SetHook(std::function<void()> hook)
    {
        std::lock_guard lock(m_hookMutex);
        m_hook = std::move(hook);
    }

private:
    static DesktopAnswer Failed(const Result<std::unique_ptr<ResultList>>& found)
    {
        DesktopAnswer answer;
        answer.code = found.Code();
        answer.reason = found.Reason();
        return answer;
    }

    // The answer of a search that found `all`: the rows at `best` of
    // `source` (a list holding them, `all` or the list it narrowed), and
    // `all` for a later search to narrow.
    DesktopAnswer Answer(const Ranking& ranking, const ResultList& source, const std::vector<std::size_t>& best,
                         std::shared_ptr<const ResultList> all)
    {
        DesktopAnswer answer;
        answer.ok = true;
        for (const std::size_t i : best) {
            DesktopHit hit;
            hit.path = source.FullPath(i);
            hit.name = source.Name(i);
            hit.folder = source.Folder(i);
            hit.isFolder = source.Type(i) == FILETYPE_FOLDER;
            hit.rank = ranking.RankName(source.FoldedName(i), source.Name(i));
            hit.iconNames = IconNames(hit);
            answer.best.push_back(std::move(hit));
        }
        answer.all = std::move(all);
        return answer;
    }

    // The icon theme's names for a row's type, from its name alone: the file
    // may be gone, on a sleeping disk or unreadable, and must not be touched.
    // Kept by extension, as the window's list keeps its icons.
    const QStringList& IconNames(const DesktopHit& hit)
    {
        // No name holds a '/': the key of every folder.
        const std::string key = hit.isFolder ? "/" : std::string(GetExtension(hit.name));
        auto known = m_icons.find(key);
        if (known != m_icons.end())
            return known->second;
        QStringList names{QStringLiteral("folder")};
        if (!hit.isFolder) {
            const QMimeType type = m_mimeTypes.mimeTypeForFile(
                QString::fromUtf8(hit.name.data(), static_cast<qsizetype>(hit.name.size())),
                QMimeDatabase::MatchExtension);
            names = {type.iconName(), type.genericIconName()};
        }
        return m_icons.emplace(key, std::move(names)).first->second;
    }

    void Start(std::uint64_t generation)
    {
        m_current = generation;
        std::function<void()> hook;
        {
            std::lock_guard lock(m_hookMutex);
            hook = m_hook;
        }
        if (hook)
            hook();
    }

    DesktopSearchWorker& m_owner;
    Searcher m_searcher;
    std::uint64_t m_current = 0;
    QMimeDatabase m_mimeTypes;
    std::unordered_map<std::string, QStringList> m_icons;
    std::mutex m_hookMutex;
    std::function<void()> m_hook;
};

DesktopSearchWorker::DesktopSearchWorker(std::string indexPath, QObject* parent)
    : QObject(parent), m_runner(new Runner(*this, std::move(indexPath)))
{
    m_thread.setObjectName(QStringLiteral("desktop search"));
    m_runner->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_runner, &QObject::deleteLater);
    m_thread.start();
}

DesktopSearchWorker::~DesktopSearchWorker()
{
    m_latest.fetch_add(1); // cuts a search through SQL short
    m_thread.quit();
    m_thread.wait();
}

void DesktopSearchWorker::Search(const QString& text, Reply reply)
{
    Post([text](Runner& runner, std::uint64_t generation) { return runner.Search(generation, text); },
         std::move(reply));
}

void DesktopSearchWorker::Narrow(std::shared_ptr<const ResultList> previous, const QString& text, Reply reply)
{
    Post([previous = std::move(previous), text](Runner& runner, std::uint64_t generation) {
        return runner.Narrow(generation, *previous, text);
    },
         std::move(reply));
}

void DesktopSearchWorker::Post(std::function<DesktopAnswer(Runner&, std::uint64_t)> work, Reply reply)
{
    const std::uint64_t generation = m_latest.fetch_add(1) + 1;
    QMetaObject::invokeMethod(m_runner, [this, generation, work = std::move(work), reply = std::move(reply)] {
        DesktopAnswer answer = m_runner->Overtaken(generation) ? Nothing() : work(*m_runner, generation);
        // Back on the thread that asked, where the reply is sent.
        QMetaObject::invokeMethod(this, [reply, answer = std::move(answer)] { reply(answer); });
    });
}

void DesktopSearchWorker::SetSearchHook(std::function<void()> hook)
{
    m_runner->SetHook(std::move(hook));
}
