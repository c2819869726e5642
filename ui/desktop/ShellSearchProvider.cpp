/*
 * Serves the shell's search calls by running searches on the worker and replying afterwards. An
 * initial search goes to the index, while a subsearch narrows the rows of a remembered answer when
 * one holds all the given ids. ReplyLater ties a finished answer to its waiting call and stores it
 * in the book, from which metas and activation are then served without another search.
 */
#include "ui/desktop/ShellSearchProvider.h"

#include "ui/desktop/DesktopText.h"
#include "ui/desktop/SingleInstance.h"
#include "ui/files/FileActions.h"
#include "ui/index/SearchWorker.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>

namespace {

// The shell runs a string through g_icon_new_for_string: one name as it is,
// several as a themed icon that falls back from the first to the next.
QString GIconOf(const QStringList& names)
{
    if (names.size() == 1)
        return names.front();
    // The first word after the dot names the icon class and the rest are its names: text-x-csrc
    // and text-x-generic give ". GThemedIcon text-x-csrc text-x-generic".
    return QStringLiteral(". GThemedIcon ") + names.join(QLatin1Char(' '));
}

} // namespace

QString ShellSearchProvider::ObjectPath()
{
    return CSingleInstance::ObjectPath() + QStringLiteral("/SearchProvider");
}

ShellSearchProvider::ShellSearchProvider(SearchWorker& worker, QObject* parent)
    : QObject(parent), m_worker(worker)
{
    // QtDBus can marshal the return type of GetResultMetas only once it is registered.
    qDBusRegisterMetaType<QList<QVariantMap>>();
}

ShellSearchProvider::Reply ShellSearchProvider::ReplyLater()
{
    // Must run inside the D-Bus call: it marks that call as delayed and copies its message and
    // connection, which cannot be asked for after the slot returns.
    setDelayedReply(true);
    return [this, call = message(), bus = connection()](const DesktopAnswer& answer) mutable {
        bus.send(call.createReply(m_book.Remember(answer)));
    };
}

void ShellSearchProvider::Search(const QString& text, Reply reply)
{
    m_worker.Ask<DesktopAnswer>(
        [answers = m_answers, text](Searcher& searcher) { return answers->Search(searcher, text); }, std::move(reply),
        DesktopAnswers::Nothing());
}

void ShellSearchProvider::Narrow(std::shared_ptr<const ResultList> previous, const QString& text, Reply reply)
{
    // The task shares ownership of the rows, so they stay alive even if the book drops that answer
    // while the search waits.
    m_worker.Ask<DesktopAnswer>(
        [answers = m_answers, previous = std::move(previous), text](Searcher& searcher) {
            return answers->Narrow(searcher, *previous, text);
        },
        std::move(reply), DesktopAnswers::Nothing());
}

QStringList ShellSearchProvider::GetInitialResultSet(const QStringList& terms)
{
    if (!calledFromDBus())
        return {};
    Search(terms.join(QLatin1Char(' ')), ReplyLater());
    return {};
}

QStringList ShellSearchProvider::GetSubsearchResultSet(const QStringList& previousResults, const QStringList& terms)
{
    if (!calledFromDBus())
        return {};
    // Nothing narrowed is nothing.
    if (previousResults.isEmpty())
        return {};
    // The empty list above is an ordinary immediate reply, as ReplyLater has not yet marked the
    // call delayed.
    const QString text = terms.join(QLatin1Char(' '));
    // Ids of no answer kept (from before a restart, or not ours) cannot be
    // narrowed: the words are searched anew.
    if (auto previous = m_book.RowsBehind(previousResults))
        Narrow(std::move(previous), text, ReplyLater());
    else
        Search(text, ReplyLater());
    return {};
}

QList<QVariantMap> ShellSearchProvider::GetResultMetas(const QStringList& identifiers)
{
    QList<QVariantMap> metas;
    for (const QString& id : identifiers) {
        const DesktopHit* hit = m_book.Find(id);
        // Skipped ids leave the result shorter than `identifiers`, so each map carries its own id.
        if (!hit)
            continue;
        metas.append(QVariantMap{
            {QStringLiteral("id"), id},
            {QStringLiteral("name"), DisplayText(hit->name)},
            {QStringLiteral("description"), DisplayText(hit->folder)},
            {QStringLiteral("gicon"), GIconOf(hit->iconNames)},
            {QStringLiteral("clipboardText"), DisplayText(hit->path)},
        });
    }
    return metas;
}

void ShellSearchProvider::ActivateResult(const QString& identifier, const QStringList&, uint)
{
    if (const DesktopHit* hit = m_book.Find(identifier))
        OpenPath(hit->path);
}

void ShellSearchProvider::LaunchSearch(const QStringList& terms, uint)
{
    emit searchRequested(terms.join(QLatin1Char(' ')));
}
