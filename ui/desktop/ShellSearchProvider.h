#pragma once

#include "ui/desktop/DesktopAnswers.h"
#include "ui/desktop/DesktopResultBook.h"

#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

class SearchWorker;

// The search provider of GNOME Shell's overview, on the session bus at
// ObjectPath() under the application's name: the shell hands it the words
// typed, it answers with the best few files (see Ranking.h), their names,
// folders and icons, and opens the one the user picks as the window's Open
// does. The words are only ever search text. Every search runs on the
// provider's own search worker, whose newest search wins; each call is
// answered when its search is done (one the shell has moved on from, with
// nothing), never holding the thread that answers the bus.
class ShellSearchProvider : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Shell.SearchProvider2")

public:
    static QString ObjectPath();

    explicit ShellSearchProvider(SearchWorker& worker, QObject* parent = nullptr);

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
    using Reply = std::function<void(const DesktopAnswer&)>;

    // Answers the call being handled with the ids of `answer`, once it comes.
    Reply ReplyLater();
    void Search(const QString& text, Reply reply);
    void Narrow(std::shared_ptr<const ResultList> previous, const QString& text, Reply reply);

    SearchWorker& m_worker;
    // Used on the worker's thread only, and kept as long as a search may need it.
    std::shared_ptr<DesktopAnswers> m_answers = std::make_shared<DesktopAnswers>();
    DesktopResultBook m_book;
};
