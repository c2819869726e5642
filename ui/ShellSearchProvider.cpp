/*
 * Answers the desktop shell's search calls over D-Bus. The two result-set methods pass the words
 * to the worker and return at once; the real reply is sent when the worker's answer arrives and
 * m_book has remembered it. Later calls for descriptions or activation look their ids up in the
 * same book, so they depend on an earlier search whose answer is still kept.
 */
#include "ui/ShellSearchProvider.h"

#include "ui/DesktopSearchWorker.h"
#include "ui/DesktopText.h"
#include "ui/FileActions.h"
#include "ui/SingleInstance.h"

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
    // The names "text-x-python" and "text-x-generic" give ". GThemedIcon text-x-python
    // text-x-generic".
    return QStringLiteral(". GThemedIcon ") + names.join(QLatin1Char(' '));
}

} // namespace

QString ShellSearchProvider::ObjectPath()
{
    return CSingleInstance::ObjectPath() + QStringLiteral("/SearchProvider");
}

ShellSearchProvider::ShellSearchProvider(DesktopSearchWorker& worker, QObject* parent)
    : QObject(parent), m_worker(worker)
{
    // Qt D-Bus cannot send the list of maps that GetResultMetas returns until its type is
    // registered.
    qDBusRegisterMetaType<QList<QVariantMap>>();
}

// Call only while a D-Bus call is being handled: message() and connection() refer to that call, so
// both are copied into the callback, which may run after the method has returned.
DesktopSearchWorker::Reply ShellSearchProvider::ReplyLater()
{
    setDelayedReply(true);
    return [this, call = message(), bus = connection()](const DesktopAnswer& answer) mutable {
        bus.send(call.createReply(m_book.Remember(answer)));
    };
}

QStringList ShellSearchProvider::GetInitialResultSet(const QStringList& terms)
{
    // Called directly, there is no message to reply to, so no search is started.
    if (!calledFromDBus())
        return {};
    m_worker.Search(terms.join(QLatin1Char(' ')), ReplyLater());
    // With the reply delayed, Qt does not send this value.
    return {};
}

QStringList ShellSearchProvider::GetSubsearchResultSet(const QStringList& previousResults, const QStringList& terms)
{
    if (!calledFromDBus())
        return {};
    // Nothing narrowed is nothing.
    if (previousResults.isEmpty())
        return {};
    const QString text = terms.join(QLatin1Char(' '));
    // Ids of no answer kept (from before a restart, or not ours) cannot be
    // narrowed: the words are searched anew.
    if (auto previous = m_book.RowsBehind(previousResults))
        m_worker.Narrow(std::move(previous), text, ReplyLater());
    else
        m_worker.Search(text, ReplyLater());
    return {};
}

QList<QVariantMap> ShellSearchProvider::GetResultMetas(const QStringList& identifiers)
{
    QList<QVariantMap> metas;
    for (const QString& id : identifiers) {
        const DesktopHit* hit = m_book.Find(id);
        // An id the book does not know is left out, so the answer can be shorter than the request;
        // each map carries its own id.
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
    // Opens the path as stored, not its display text, in which bytes that are not UTF-8 are
    // replaced. An unknown id does nothing.
    if (const DesktopHit* hit = m_book.Find(identifier))
        OpenPath(hit->path);
}

void ShellSearchProvider::LaunchSearch(const QStringList& terms, uint)
{
    // Joined as for a search, so whoever handles the signal gets the same words.
    emit searchRequested(terms.join(QLatin1Char(' ')));
}
