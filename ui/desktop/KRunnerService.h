#pragma once

#include "ui/desktop/DesktopAnswers.h"
#include "ui/desktop/DesktopResultBook.h"

#include <QDBusArgument>
#include <QDBusContext>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

class SearchWorker;

// One match as KRunner takes it: (sssida{sv}).
struct RunnerMatch {
    QString id;
    QString text;
    QString iconName;
    int type = 0;          // how sure the match is, KRunner's scale (see kExactMatch)
    double relevance = 0;  // from 0 to 1, the best highest
    QVariantMap properties; // "subtext" shown under the text, "urls" for a drag
};
// One action KRunner offers beside a match's default one: (sss).
struct RunnerAction {
    QString id;
    QString text;
    QString iconName;
};
using RunnerMatches = QList<RunnerMatch>;
using RunnerActions = QList<RunnerAction>;
Q_DECLARE_METATYPE(RunnerMatch)
Q_DECLARE_METATYPE(RunnerAction)

QDBusArgument& operator<<(QDBusArgument& argument, const RunnerMatch& match);
const QDBusArgument& operator>>(const QDBusArgument& argument, RunnerMatch& match);
QDBusArgument& operator<<(QDBusArgument& argument, const RunnerAction& action);
const QDBusArgument& operator>>(const QDBusArgument& argument, RunnerAction& action);

// KDE's KRunner runner, on the session bus at ObjectPath() under the
// application's name: KRunner hands it what the user typed, it answers with
// the best few files, each with its file:// URL as its id (so KRunner drops
// the same file found by another runner). Running a match opens it as the
// window's Open does; its actions are the window's Open Folder and Copy Path.
// The query is only ever search text, searched on the runner's own search
// worker, whose newest search wins; each call is answered when its search is
// done (one KRunner has moved on from, with nothing).
class KRunnerService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.krunner1")

public:
    // KRunner's match types used here: the name is the words, or it is not.
    static constexpr int kExactMatch = 100;
    static constexpr int kPossibleMatch = 30;
    static constexpr const char* kOpenFolder = "open-folder";
    static constexpr const char* kCopyPath = "copy-path";

    static QString ObjectPath();
    // Registers the D-Bus types of matches and actions (idempotent).
    static void RegisterTypes();

    explicit KRunnerService(SearchWorker& worker, QObject* parent = nullptr);

public slots:
    RunnerActions Actions();
    RunnerMatches Match(const QString& query);
    // Runs `actionId` ("" for the default, Open) on the file `matchId`
    // stands for; a match id that was not handed out, or an unknown
    // action, does nothing.
    void Run(const QString& matchId, const QString& actionId);
    // KRunner's session ended; nothing is held for it.
    void Teardown();

private:
    SearchWorker& m_worker;
    // Used on the worker's thread only, and kept as long as a search may need it.
    std::shared_ptr<DesktopAnswers> m_answers = std::make_shared<DesktopAnswers>();
    DesktopResultBook m_book;
};
