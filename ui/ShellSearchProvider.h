#pragma once

#include "ui/DesktopResultBook.h"

#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class DesktopSearchWorker;

// The search provider of GNOME Shell's overview, on the session bus at
// ObjectPath() under the application's name: the shell hands it the words
// typed, it answers with the best few files (see Ranking.h), their names,
// folders and icons, and opens the one the user picks as the window's Open
// does. The words are only ever search text. Every search runs on the
// desktop search worker; each call is answered when its search is done,
// never holding the thread that answers the bus.
class ShellSearchProvider : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Shell.SearchProvider2")

public:
    static QString ObjectPath();

    explicit ShellSearchProvider(DesktopSearchWorker& worker, QObject* parent = nullptr);

public slots:
    // The best files for `terms` (joined by spaces into one query), as ids.
    QStringList GetInitialResultSet(const QStringList& terms);
    // The rows of the answer that handed out `previousResults`, narrowed to
    // `terms`, without searching the index again; the best of them as ids.
    QStringList GetSubsearchResultSet(const QStringList& previousResults, const QStringList& terms);
    // For each id the shell got: the id, the name, the folder as the
    // description and the type's icon. An id that was not handed out has none.
    QList<QVariantMap> GetResultMetas(const QStringList& identifiers);
    // Opens the file `identifier` stands for, as the window's Open does.
    void ActivateResult(const QString& identifier, const QStringList& terms, uint timestamp);
    // Shows the window with `terms` searched.
    void LaunchSearch(const QStringList& terms, uint timestamp);

signals:
    void searchRequested(const QString& text);

private:
    // Answers the call being handled with the ids of `answer`, once it comes.
    DesktopSearchWorker::Reply ReplyLater();

    DesktopSearchWorker& m_worker;
    DesktopResultBook m_book;
};
