#include "ui/desktop/DesktopAnswers.h"

#include "indexer/FileType.h"
#include "search/Searcher.h"

#include <algorithm>

namespace {

// A longer text is nobody's search: it is answered with nothing rather than
// parsed and matched against every name.
constexpr qsizetype kMaxTextLength = 1024;

DesktopAnswer Failed(const Result<std::unique_ptr<ResultList>>& found)
{
    DesktopAnswer answer;
    answer.code = found.Code();
    answer.reason = found.Reason();
    return answer;
}

} // namespace

DesktopAnswer DesktopAnswers::Nothing()
{
    DesktopAnswer answer;
    answer.ok = true;
    answer.all = std::make_shared<const ResultList>();
    return answer;
}

DesktopAnswer DesktopAnswers::Search(Searcher& searcher, const QString& text)
{
    if (text.size() > kMaxTextLength)
        return Nothing();
    const std::string query = text.toStdString();
    auto found = searcher.Query(query, 0);
    if (!found)
        return Failed(found);
    const std::shared_ptr<const ResultList> all = std::move(*found);
    const Ranking ranking = Ranking::OfQuery(query);
    return Answer(ranking, *all, ranking.Best(*all, kLimit, searcher.SearchThreads()), all);
}

DesktopAnswer DesktopAnswers::Narrow(const Searcher& searcher, const ResultList& previous, const QString& text)
{
    if (text.size() > kMaxTextLength)
        return Nothing();
    const std::string query = text.toStdString();
    // The rows kept are ranked as they are told, a stretch at a time, while
    // their names are still at hand: read again afterwards, over the whole
    // list, they would have to come from memory a second time.
    const Ranking ranking = Ranking::OfQuery(query);
    std::vector<Ranking::Picker> pickers(searcher.SearchThreads(), Ranking::Picker(ranking, previous, kLimit));
    auto found = searcher.Narrow(previous, query, 0,
                                 [&](std::size_t part, std::size_t begin, std::size_t end,
                                     const std::vector<char>& taken) { pickers[part].Add(begin, end, taken.data()); });
    if (!found)
        return Failed(found);
    // The narrowed list holds the same rows: the best are told from where
    // they stand in `previous`.
    return Answer(ranking, previous, Ranking::Best(pickers, kLimit), std::move(*found));
}

// The answer of a search that found `all`: the rows at `best` of `source` (a
// list holding them, `all` or the list it narrowed), and `all` for a later
// search to narrow.
DesktopAnswer DesktopAnswers::Answer(const Ranking& ranking, const ResultList& source,
                                     const std::vector<std::size_t>& best, std::shared_ptr<const ResultList> all)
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

// The icon theme's names for a row's type, from its name alone: the file may
// be gone, on a sleeping disk or unreadable, and must not be touched. Kept by
// extension, as the window's list keeps its icons.
const QStringList& DesktopAnswers::IconNames(const DesktopHit& hit)
{
    // No name holds a '/': the key of every folder.
    const std::string key = hit.isFolder ? "/" : std::string(GetExtension(hit.name));
    auto known = m_icons.find(key);
    if (known != m_icons.end())
        return known->second;
    QStringList names{QStringLiteral("folder")};
    if (!hit.isFolder) {
        const QMimeType type = m_mimeTypes.mimeTypeForFile(
            QString::fromUtf8(hit.name.data(), static_cast<qsizetype>(hit.name.size())), QMimeDatabase::MatchExtension);
        names = {type.iconName(), type.genericIconName()};
    }
    return m_icons.emplace(key, std::move(names)).first->second;
}
