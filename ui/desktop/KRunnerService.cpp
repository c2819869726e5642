/*
 * Answers KRunner's D-Bus calls from the ranked hits of an index search. Match queues the search
 * on the worker and returns at once; the later callback stores the answer in the book, then sends
 * the matches. Run looks its id up in that book, so it acts only on files handed out earlier. The
 * stream operators give matches and actions their wire form, and QtDBus needs the types registered
 * before it can use them.
 */
#include "ui/desktop/KRunnerService.h"

#include "ui/desktop/DesktopText.h"
#include "ui/desktop/SingleInstance.h"
#include "ui/files/FileActions.h"
#include "ui/index/SearchWorker.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QStringList>

QDBusArgument& operator<<(QDBusArgument& argument, const RunnerMatch& match)
{
    argument.beginStructure();
    // The order of the fields is the wire signature, sssida{sv}, and must stay the same in the
    // reading operator.
    argument << match.id << match.text << match.iconName << match.type << match.relevance << match.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, RunnerMatch& match)
{
    argument.beginStructure();
    argument >> match.id >> match.text >> match.iconName >> match.type >> match.relevance >> match.properties;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const RunnerAction& action)
{
    argument.beginStructure();
    argument << action.id << action.text << action.iconName;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, RunnerAction& action)
{
    argument.beginStructure();
    argument >> action.id >> action.text >> action.iconName;
    argument.endStructure();
    return argument;
}

namespace {

RunnerMatches MatchesOf(const QStringList& ids, const std::vector<DesktopHit>& hits)
{
    RunnerMatches matches;
    // k is the place in the ranking, the best first: with kLimit at 20, relevance is 1.0 at k = 0,
    // 0.975 at k = 1 and 0.525 at k = 19.
    for (std::size_t k = 0; k < hits.size(); ++k) {
        const DesktopHit& hit = hits[k];
        RunnerMatch match;
        match.id = ids[static_cast<qsizetype>(k)];
        match.text = DisplayText(hit.name);
        match.iconName = hit.iconNames.value(0);
        match.type = hit.rank == Ranking::NameRank::Equal ? KRunnerService::kExactMatch : KRunnerService::kPossibleMatch;
        // Falling with the place, so KRunner keeps the order within a type.
        match.relevance = 1.0 - static_cast<double>(k) / (2.0 * static_cast<double>(DesktopAnswers::kLimit));
        match.properties.insert(QStringLiteral("subtext"), DisplayText(hit.folder));
        match.properties.insert(QStringLiteral("urls"), QStringList{match.id});
        matches.append(match);
    }
    return matches;
}

} // namespace

QString KRunnerService::ObjectPath()
{
    return CSingleInstance::ObjectPath() + QStringLiteral("/Runner");
}

void KRunnerService::RegisterTypes()
{
    qDBusRegisterMetaType<RunnerMatch>();
    qDBusRegisterMetaType<RunnerMatches>();
    qDBusRegisterMetaType<RunnerAction>();
    qDBusRegisterMetaType<RunnerActions>();
}

KRunnerService::KRunnerService(SearchWorker& worker, QObject* parent) : QObject(parent), m_worker(worker)
{
    RegisterTypes();
}

RunnerActions KRunnerService::Actions()
{
    return {
        {QString::fromLatin1(kOpenFolder), tr("Open Folder"), QStringLiteral("folder-open")},
        {QString::fromLatin1(kCopyPath), tr("Copy Path"), QStringLiteral("edit-copy")},
    };
}

RunnerMatches KRunnerService::Match(const QString& query)
{
    if (!calledFromDBus())
        return {};
    // Qt then sends no reply of its own, and the empty list returned below is ignored.
    setDelayedReply(true);
    // The search holds its own reference to m_answers and a copy of the query. The message and
    // connection are copied too, because they belong to this call and cannot be asked for once the
    // slot has returned.
    m_worker.Ask<DesktopAnswer>(
        [answers = m_answers, query](Searcher& searcher) { return answers->Search(searcher, query); },
        [this, call = message(), bus = connection()](const DesktopAnswer& answer) mutable {
            // Remembered before the reply goes out, so that a Run arriving next finds its id.
            const QStringList ids = m_book.Remember(answer);
            bus.send(call.createReply(QVariant::fromValue(MatchesOf(ids, answer.best))));
        },
        DesktopAnswers::Nothing());
    return {};
}

void KRunnerService::Run(const QString& matchId, const QString& actionId)
{
    // The hit belongs to the book, so it is used only within this call.
    const DesktopHit* hit = m_book.Find(matchId);
    if (!hit)
        return;
    if (actionId.isEmpty())
        OpenPath(hit->path);
    else if (actionId == QLatin1String(kOpenFolder))
        ShowInFolder(hit->path, hit->folder, this);
    else if (actionId == QLatin1String(kCopyPath))
        CopyPaths({hit->path});
}

void KRunnerService::Teardown() {}
