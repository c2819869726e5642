#pragma once

#include "platform/Result.h"
#include "search/Ranking.h"
#include "search/ResultList.h"

#include <QMimeDatabase>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class Searcher;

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

// What the desktop's search services (the shell's search provider, KRunner's
// runner) answer: the best few rows a text finds, ranked (see Ranking.h) and
// copied out with their icons' names, and every row found, for a later text
// to narrow. Runs on the service's search worker's thread, with its Searcher
// (SearchWorker::Ask): a D-Bus call never waits on the window's thread.
// Used by one thread at a time.
class DesktopAnswers {
public:
    // The most rows an answer ranks and shows: a launcher shows fewer.
    static constexpr std::size_t kLimit = 20;

    // No rows: the answer to a text that is nobody's search, and to a
    // request the desktop has moved on from.
    static DesktopAnswer Nothing();

    // Searches the index for `text` (the query language) and ranks what it finds.
    DesktopAnswer Search(Searcher& searcher, const QString& text);
    // Narrows `previous` to the rows `text` takes, without searching the index.
    DesktopAnswer Narrow(const Searcher& searcher, const ResultList& previous, const QString& text);

private:
    DesktopAnswer Answer(const Ranking& ranking, const ResultList& source, const std::vector<std::size_t>& best,
                         std::shared_ptr<const ResultList> all);
    const QStringList& IconNames(const DesktopHit& hit);

    QMimeDatabase m_mimeTypes;
    std::unordered_map<std::string, QStringList> m_icons;
};
