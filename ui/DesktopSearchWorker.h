#pragma once

#include "platform/Result.h"
#include "search/Ranking.h"
#include "search/ResultList.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A found file as the desktop's search shows it: copied out of the result
// list, so that it stays whatever becomes of the list.
struct DesktopHit {
    std::string path;   // the full path, the index's own bytes
    std::string name;   // the row's own name
    std::string folder; // the folder that holds it
    bool isFolder = false;
    Ranking::NameRank rank = Ranking::NameRank::Other;
    QStringList iconNames; // the icon theme's names for its type, the best first
};

// What a search for the desktop gave: the best few rows, and every row it
// took, for a later search to narrow.
struct DesktopAnswer {
    bool ok = false;
    ErrorCode code = ErrorCode::Failed;
    std::string reason;
    std::shared_ptr<const ResultList> all; // null when the search failed
    std::vector<DesktopHit> best;          // the best first, at most the limit
};

// Runs the desktop's searches (the shell's search provider, KRunner's runner)
// on a thread of its own, with a Searcher of its own: a D-Bus call never
// waits on the window's thread, and the window's searches never wait for, nor
// overtake, the desktop's. Each request gets its answer on the thread that
// made the worker; a request overtaken by a newer one before it ran is
// answered without searching (a search through SQL is cut short), since
// the desktop has moved on and only the newest answer shows.
class DesktopSearchWorker : public QObject {
    Q_OBJECT

public:
    using Reply = std::function<void(const DesktopAnswer&)>;
    // The most rows an answer ranks and shows: a launcher shows fewer.
    static constexpr std::size_t kLimit = 20;

    explicit DesktopSearchWorker(std::string indexPath, QObject* parent = nullptr);
    // Waits for the search under way (cut short where it can be) and ends the thread.
    ~DesktopSearchWorker() override;

    // Searches the index for `text` (the query language) and ranks what it finds.
    void Search(const QString& text, Reply reply);
    // Narrows `previous` to the rows `text` takes, without searching the index.
    void Narrow(std::shared_ptr<const ResultList> previous, const QString& text, Reply reply);

    // Runs `hook` on the worker's thread at the start of every request
    // (tests hold a search there).
    void SetSearchHook(std::function<void()> hook);

private:
    class Runner;

    void Post(std::function<DesktopAnswer(Runner&, std::uint64_t)> work, Reply reply);

    QThread m_thread;
    Runner* m_runner; // lives on m_thread, deleted when it ends
    std::atomic<std::uint64_t> m_latest{0};
};
