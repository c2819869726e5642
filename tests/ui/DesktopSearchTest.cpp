/*
 * Puts a fixture index in a scratch data folder, starts the window and the desktop search services
 * on the process's session bus, and calls them through a second connection. Both ends live on one
 * thread, so a test has to run the event loop while it waits for an answer, which the Call helper
 * does. What the services do shows up in the opener's log, in the fake file manager, on the
 * clipboard or in the window. The environment must be prepared before the application is made, and
 * the index written before the window and services. The window, the services and the answers they
 * keep are shared by the test methods, while the log and the file manager's record are cleared
 * before each one.
 */
#include "FixtureIndex.h"
#include "index/DataLocations.h"
#include "support/SearchWait.h"
#include "support/TempFolder.h"
#include "ui/CustomListCtrl.h"
#include "ui/CustomTabCtrl.h"
#include "ui/desktop/DesktopSearch.h"
#include "ui/files/FileActions.h"
#include "ui/MainDlg.h"
#include "ui/ResultListModel.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

// Stands in for the desktop's file manager on the test's own session bus and
// keeps what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // Grows with each ShowItems call until init() clears it, so a test sees only the calls made
    // since its own start.
    QStringList shownInFolder;

public slots:
    // The method name and the string list followed by a string must match the call as it comes
    // over the bus, since the slot is exported under that signature. The second argument plays no
    // part here.
    void ShowItems(const QStringList& uris, const QString&) { shownInFolder << uris; }
    void ShowItemProperties(const QStringList&, const QString&) {}
};

namespace {

// Claimed on the connection that exports the services. Calls from the other connection are
// addressed to it, so they reach Lumidex through the bus.
const QString kBusName = QStringLiteral("com.zelsoftware.Lumidex");
const QString kShell = QStringLiteral("org.gnome.Shell.SearchProvider2");
const QString kRunner = QStringLiteral("org.kde.krunner1");

// The home fixture, with a hidden folder, names a launcher must not be fooled
// by, and more matches of "report" than an answer holds.
std::vector<FixtureRow> DesktopRows()
{
    // Static, so that the c_str() pointers put into the rows below stay valid after the return. It
    // is filled only once: a second filling would add 25 more names and could move the strings.
    static std::vector<std::string> logs;
    std::vector<FixtureRow> rows = FixtureRows();
    // Here the order is told by names and paths alone; how times place rows
    // has its own cases in the ranking table.
    for (FixtureRow& row : rows)
        row.mdate = 0;
    // A folder row carries its full path as its name, a file row only its own name, and the first
    // field is the folder above.
    rows.push_back({"/home/ann", "/home/ann/.cache", FILETYPE_FOLDER, 0});
    rows.push_back({"/home/ann/.cache", "report", FILETYPE_OTHER, 1});
    rows.push_back({"/home/ann", "/home/ann/odd names", FILETYPE_FOLDER, 0});
    // A line break is legal in a file name, and so are the bytes FF FE in the next row, which are
    // not valid UTF-8. These two rows show whether a name survives the trip from index to bus to
    // opener byte for byte.
    rows.push_back({"/home/ann/odd names", "line\nbreak report.txt", FILETYPE_DOCUMENT, 10});
    rows.push_back({"/home/ann/odd names", "bad\xff\xfe report.txt", FILETYPE_DOCUMENT, 10});
    rows.push_back({"/home/ann", "/home/ann/logs", FILETYPE_FOLDER, 0});
    if (logs.empty())
        for (int i = 1; i <= 25; ++i) {
            // The two digits keep name order and number order the same: report-01.log up to
            // report-25.log. With 25 of them, "report" alone overfills an answer of twenty.
            char name[32];
            std::snprintf(name, sizeof name, "report-%02d.log", i);
            logs.emplace_back(name);
        }
    for (const std::string& log : logs)
        rows.push_back({"/home/ann/logs", log.c_str(), FILETYPE_OTHER, 100});
    return rows;
}

// The bytes of a local path carried by a file:// URL.
std::string PathOfUrl(const QString& url)
{
    // Works on bytes to the end, because a path need not be valid UTF-8: "bad%FF%FE" becomes the
    // bytes FF FE again, which a QString would have replaced. Anything but a file URL comes back
    // as a text no expected path equals, so the failed comparison shows what arrived.
    const QByteArray prefix = "file://";
    const QByteArray encoded = url.toLatin1();
    if (!encoded.startsWith(prefix))
        return "not a file URL: " + encoded.toStdString();
    return QByteArray::fromPercentEncoding(encoded.mid(prefix.size())).toStdString();
}

// Builds the expected id with the program's own URL function, so it cannot show a mistake in the
// encoding. The tests with odd names spell their URLs out for that reason.
QString IdOf(const std::string& path)
{
    return QString::fromLatin1(LocalFileUrl(path).toEncoded());
}

} // namespace

// The shell and KRunner as they call Lumidex: from a connection of their own
// on a private session bus, to the services Lumidex puts on its own name. The
// opener is a script first on PATH that logs its arguments, the file manager
// a service on the same bus.
class DesktopSearchTest : public QObject {
    Q_OBJECT

public:
    static TempFolder& Scratch()
    {
        // Made at the first call, which comes from PrepareEnvironment, and removed at the end of
        // the process, after main has destroyed the application and the test object.
        static TempFolder scratch;
        return scratch;
    }
    static std::string OpenerLog() { return Scratch() / "opened.log"; }
    // Set up before the application exists, so the desktop services see the
    // fake opener and no desktop of their own.
    static void PrepareEnvironment()
    {
        TempFolder& scratch = Scratch();
        // Each run appends a count line and then one line per argument, for example "argc=1" and
        // the URL. The count tells a single argument with spaces from several. The braces put both
        // printf steps under the one redirection.
        const std::string opener = scratch.WriteFile(
            "bin/xdg-open", "#!/bin/sh\n{ printf 'argc=%s\\n' \"$#\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '" +
                                OpenerLog() + "'\n");
        // A file written through a stream has no execute bit, and the search along PATH would pass
        // over it to a real xdg-open.
        chmod(opener.c_str(), 0755);
        const std::string path = (scratch.Path() / "bin").string() + ":" + std::getenv("PATH");
        setenv("PATH", path.c_str(), 1);
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "XDG_SESSION_DESKTOP"})
            unsetenv(name);
        // Set before the first GetDatabasePath call, so that the index and other data of the
        // person running the test stay out of it.
        setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
        setenv("HOME", scratch.Path().c_str(), 1);
        std::filesystem::create_directories(scratch / "data/Lumidex");
        // Anything a name could make a shell run would land here.
        std::filesystem::current_path(scratch.Path());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(WriteFixtureIndex(GetDatabasePath(false), DesktopRows()));

        // A connection opened under its own name has its own address on the bus, so calls from it
        // arrive at Lumidex as those of another program do.
        m_otherBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("shell")));
        QVERIFY2(m_otherBus->isConnected(), "the test needs a session bus of its own (dbus-run-session)");
        // The slots are exported under the interface named in Q_CLASSINFO. The object is in place
        // before the service name is taken, so a caller that finds the name finds the object too.
        QVERIFY(m_otherBus->registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &m_fileManager,
                                           QDBusConnection::ExportAllSlots));
        QVERIFY(m_otherBus->registerService(QStringLiteral("org.freedesktop.FileManager1")));

        m_window = std::make_unique<CMainDlg>();
        m_search = std::make_unique<DesktopSearch>(GetDatabasePath(false));
        // The services do not know the window: a LaunchSearch call reaches it through this signal
        // alone.
        connect(m_search.get(), &DesktopSearch::searchRequested, m_window.get(), &CMainDlg::SearchFor);
        // Exports the objects on the same connection that takes the name next. In the other order
        // a caller could find the name with nothing behind it.
        QVERIFY(m_search->Register(QDBusConnection::sessionBus()));
        QVERIFY(QDBusConnection::sessionBus().registerService(kBusName));
    }

    void cleanupTestCase()
    {
        // The services go first, so that no call still arriving can signal a window being
        // destroyed.
        m_search.reset();
        m_window.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("shell"));
    }

    void init()
    {
        // The opener appends, so an old log would be read as the answer to the next open. Removing
        // a file that is not there is no error. The answers the services keep are not reset here
        // and carry over from one test to the next.
        std::filesystem::remove(OpenerLog());
        m_fileManager.shownInFolder.clear();
    }

    void theShellGetsTheBestTwentyFirstAsFileUrls()
    {
        const QStringList ids = Initial({"report"});
        QCOMPARE(ids.size(), 20);
        // A name that is the whole word comes before one that only starts with it, and length of
        // path decides within each group. So 24 bytes (report.exe) come before 30 (REPORT.TXT),
        // and both before the 27 of reports, which in turn beats the 28 of each log. The logs tie
        // on length and follow by name.
        QCOMPARE(ids.mid(0, 5), (QStringList{
                                    IdOf("/home/ann/bin/report.exe"),           // the name is the word, shortest path
                                    IdOf("/home/ann/Documents/REPORT.TXT"),
                                    IdOf("/home/ann/Documents/reports"),        // starts with it, shortest path
                                    IdOf("/home/ann/logs/report-01.log"),
                                    IdOf("/home/ann/logs/report-02.log"),
                                }));
        QVERIFY(!ids.contains(IdOf("/home/ann/.cache/report"))); // hidden: after every other, past the twenty
        // KRunner gets the same files in the same order.
        const RunnerMatches matches = Match("report");
        // Checked before the loop, because both lists are read by the same index and a failed
        // QCOMPARE leaves the method.
        QCOMPARE(matches.size(), 20);
        for (qsizetype i = 0; i < matches.size(); ++i)
            QCOMPARE(matches[i].id, ids[i]);

        // The words are one query, in the query language.
        QCOMPARE(Initial({"annual", "report"}), QStringList{IdOf("/home/ann/Documents/Annual report 2026.pdf")});
        QCOMPARE(Initial({"report", "ext:ogg"}), QStringList{IdOf("/home/ann/Music/morning report.ogg")});
        QCOMPARE(Initial({"nothing", "like", "this"}), QStringList{});
        QCOMPARE(Initial({"size:>lots"}), QStringList{}); // a query that cannot be read finds nothing
        QCOMPARE(Initial({QString(5000, QLatin1Char('r'))}), QStringList{});
    }

    void metasCarryTheNameTheFolderAndTheTypesIcon()
    {
        const QStringList ids = Initial({"report"});
        // The answer follows the order of the ids asked for, so index 1 is REPORT.TXT and index 2
        // the folder reports.
        const QList<QVariantMap> metas = Metas(ids.mid(0, 3));
        QCOMPARE(metas.size(), 3);
        QCOMPARE(metas[1].value("id").toString(), ids[1]);
        QCOMPARE(metas[1].value("name").toString(), QStringLiteral("REPORT.TXT"));
        QCOMPARE(metas[1].value("description").toString(), QStringLiteral("/home/ann/Documents"));
        // The text form of a GIcon: several names, the most specific first, need the GThemedIcon
        // prefix, while a single name such as "folder" below stands alone.
        QCOMPARE(metas[1].value("gicon").toString(), QStringLiteral(". GThemedIcon text-plain text-x-generic"));
        QCOMPARE(metas[1].value("clipboardText").toString(), QStringLiteral("/home/ann/Documents/REPORT.TXT"));
        QCOMPARE(metas[2].value("name").toString(), QStringLiteral("reports")); // a folder by its own name
        QCOMPARE(metas[2].value("gicon").toString(), QStringLiteral("folder"));

        // Only ids handed out have metas.
        QCOMPARE(Metas({IdOf("/etc/passwd"), ids[0], QStringLiteral("report")}).size(), 1);
    }

    void aSubsearchNarrowsThePreviousAnswerWithoutSearchingAgain()
    {
        // Keeps the ids of the answer that the subsearches below narrow. The draft matches
        // "report" but is ranked after the twenty ids returned, so finding it later shows that the
        // whole answer was kept.
        const QStringList before = Initial({"report"});
        QVERIFY(!before.contains(IdOf("/home/ann/Documents/report draft.txt"))); // past the first twenty
        // An index put in place meanwhile has another draft.
        std::vector<FixtureRow> rows = DesktopRows();
        rows.push_back({"/home/ann/Documents", "report draft 2.txt", FILETYPE_DOCUMENT, 1});
        const std::string next = Scratch() / "next.db";
        QVERIFY(WriteFixtureIndex(next, rows));
        // The index is finished under another name and then renamed over the old one, so no reader
        // meets a half-written file, and one that has the old file open goes on reading that.
        std::filesystem::rename(next, GetDatabasePath(false));

        // Every row of the earlier answer counts, not only the twenty shown.
        QCOMPARE(Subsearch(before, {"report", "draft"}), QStringList{IdOf("/home/ann/Documents/report draft.txt")});
        QCOMPARE(Subsearch(before, {"report", "q2"}), QStringList{IdOf("/home/ann/Documents/reports/report-q2.pdf")});
        // With no previous ids there is nothing to narrow, and the answer is empty, unlike for ids
        // that are unknown, which lead to a new search below.
        QCOMPARE(Subsearch({}, {"report", "draft"}), QStringList{});
        // A fresh search sees the new index; ids of no answer kept are searched anew.
        const QStringList fresh{IdOf("/home/ann/Documents/report draft.txt"),
                                IdOf("/home/ann/Documents/report draft 2.txt")};
        QCOMPARE(Initial({"report", "draft"}), fresh);
        QCOMPARE(Subsearch({IdOf("/etc/passwd")}, {"report", "draft"}), fresh);
        // Puts the usual rows back, since later tests search the same index and count on "report
        // draft 2.txt" not being there.
        QVERIFY(WriteFixtureIndex(next, DesktopRows()));
        std::filesystem::rename(next, GetDatabasePath(false));
    }

    void activationOpensTheFileAsTheWindowsOpenDoes()
    {
        const QStringList ids = Initial({"bad"});
        // Spelled out rather than built with IdOf, so the encoding itself is checked: each space
        // becomes %20 and the two invalid bytes become %FF and %FE.
        QCOMPARE(ids, QStringList{"file:///home/ann/odd%20names/bad%FF%FE%20report.txt"});
        // The timestamp must be unsigned: a plain 0 would travel as a signed integer and no longer
        // fit the method's signature.
        Call(kShell, "ActivateResult", {ids[0], QStringList{"bad"}, 0u});
        QCOMPARE(OpenedArguments(), (QStringList{"argc=1", ids[0]}));
        QCOMPARE(PathOfUrl(OpenedArguments().value(1)), std::string("/home/ann/odd names/bad\xff\xfe report.txt"));

        // Called by hand to drop the first open from the log. Otherwise OpenedArguments would
        // return at once with the old URL in second place.
        init();
        const QStringList folder = Initial({"exact:reports"});
        Call(kShell, "ActivateResult", {folder.value(0), QStringList{"exact:reports"}, 0u});
        QCOMPARE(PathOfUrl(OpenedArguments().value(1)), std::string("/home/ann/Documents/reports"));
    }

    void idsOfNoAnswerKeptOpenNothing()
    {
        const QString old = Initial({"logo"}).value(0);
        QCOMPARE(old, IdOf("/home/ann/Pictures/logo.png"));
        // Each of these searches leaves a newer answer with the shell's service, and after five of
        // them the one for "logo" must be gone. Its id is still well formed, but belongs to no
        // answer kept.
        for (const char* word : {"budget", "photos", "backup", "holiday", "meeting"})
            QCOMPARE(Initial({word}).size(), 1);
        // An id from KRunner's answer, so it is valid for Run, and the refusal below can only come
        // from the unknown action.
        const QString budget = Match("budget").value(0).id;
        for (const QString& id : {old, IdOf("/home/ann/Pictures/logo.png"), IdOf("/etc/passwd"), QStringLiteral("logo.png"),
                                  QStringLiteral("$(touch x)"), QString()}) {
            Call(kShell, "ActivateResult", {id, QStringList{"logo"}, 0u});
            Call(kRunner, "Run", {id, QString()});
            Call(kRunner, "Run", {id, QStringLiteral("open-folder")});
        }
        Call(kRunner, "Run", {budget, QStringLiteral("format-disk")}); // an action nobody offered
        // Both services write the same id for the same file, and the shell searched for "budget"
        // as well, as the first of the five. This opens nothing only because the four newer
        // answers have pushed that one out.
        Call(kShell, "ActivateResult", {budget, QStringList{}, 0u});     // the runner's id is not the shell's
        QCOMPARE(Metas({old}).size(), 0);

        // Only the next open reaches the opener.
        const QString meeting = Initial({"meeting"}).value(0);
        // The opener runs as a process of its own, so an empty log right after the calls above
        // would prove little. The comparison below takes in the whole log, where an earlier open
        // would stand before this one.
        Call(kShell, "ActivateResult", {meeting, QStringList{"meeting"}, 0u});
        QCOMPARE(OpenedArguments(), (QStringList{"argc=1", IdOf("/home/ann/Documents/meeting notes.txt")}));
        QVERIFY(m_fileManager.shownInFolder.isEmpty());
        // The current folder is the scratch folder, so a shell that had run "$(touch x)" from the
        // id would have left its file here.
        QVERIFY(!std::filesystem::exists(Scratch() / "x"));
    }

    void hostileNamesTravelAsUtf8AndShowOnOneLine()
    {
        const QStringList ids = Initial({"break"});
        QCOMPARE(ids, QStringList{"file:///home/ann/odd%20names/line%0Abreak%20report.txt"});
        const QList<QVariantMap> metas = Metas(Initial({"path:odd", "report"}));
        QCOMPARE(metas.size(), 2);
        const QChar bad = QChar::ReplacementCharacter;
        // Each invalid byte is replaced by one U+FFFD, hence two of them for FF FE. In the next
        // name the line break is replaced the same way, which keeps the name on one line.
        QCOMPARE(metas[0].value("name").toString(), QStringLiteral("bad") + bad + bad + QStringLiteral(" report.txt"));
        QCOMPARE(metas[1].value("name").toString(), QStringLiteral("line") + bad + QStringLiteral("break report.txt"));
        QCOMPARE(metas[1].value("description").toString(), QStringLiteral("/home/ann/odd names"));
        const RunnerMatches matches = Match("line");
        QCOMPARE(matches.size(), 1);
        QCOMPARE(matches[0].text, QStringLiteral("line") + bad + QStringLiteral("break report.txt"));

        Call(kRunner, "Run", {matches[0].id, QString()});
        // Only the shown text is altered. The id keeps the line break as %0A, so the opener's log
        // holds it on one line and decoding gives the real name back.
        QCOMPARE(PathOfUrl(OpenedArguments().value(1)), std::string("/home/ann/odd names/line\nbreak report.txt"));
    }

    void krunnerOffersOpenFolderAndCopyPathBesideOpen()
    {
        const QDBusMessage actions = Call(kRunner, "Actions", {});
        const auto offered = qdbus_cast<RunnerActions>(actions.arguments().value(0));
        QCOMPARE(offered.size(), 2);
        QCOMPARE(offered[0].id, QStringLiteral("open-folder"));
        QCOMPARE(offered[0].text, QStringLiteral("Open Folder"));
        QCOMPARE(offered[1].id, QStringLiteral("copy-path"));
        QCOMPARE(offered[1].text, QStringLiteral("Copy Path"));

        const RunnerMatches matches = Match("report");
        QCOMPARE(matches[0].text, QStringLiteral("report.exe"));
        QCOMPARE(matches[0].properties.value("subtext").toString(), QStringLiteral("/home/ann/bin"));
        QCOMPARE(matches[0].properties.value("urls").toStringList(), QStringList{matches[0].id});
        QCOMPARE(matches[0].type, KRunnerService::kExactMatch);
        QCOMPARE(matches[2].type, KRunnerService::kPossibleMatch);
        // Relevance falls strictly from match to match, so a list sorted by it comes out in the
        // order of the answer. Equal values would leave that order open.
        for (qsizetype i = 1; i < matches.size(); ++i)
            QVERIFY(matches[i].relevance < matches[i - 1].relevance);

        Call(kRunner, "Run", {matches[0].id, QString()});
        QCOMPARE(PathOfUrl(OpenedArguments().value(1)), std::string("/home/ann/bin/report.exe"));

        const QString bad = Match("bad").value(0).id;
        Call(kRunner, "Run", {bad, QStringLiteral("open-folder")});
        // Polled, because the request to the file manager is a bus call of its own, answered by
        // this thread's event loop, and may come in after the reply to Run.
        QTRY_COMPARE(m_fileManager.shownInFolder, QStringList{"file:///home/ann/odd%20names/bad%FF%FE%20report.txt"});

        Call(kRunner, "Run", {bad, QStringLiteral("copy-path")});
        const QMimeData* copied = QApplication::clipboard()->mimeData();
        QVERIFY(copied);
        // The URL list carries the exact bytes of the name and ends its line with CR LF, as the
        // format asks. The plain text beside it can only show replacement characters for them.
        QCOMPARE(copied->data("text/uri-list"), QByteArray("file:///home/ann/odd%20names/bad%FF%FE%20report.txt\r\n"));
        QCOMPARE(copied->text(), QStringLiteral("/home/ann/odd names/bad") + QChar(QChar::ReplacementCharacter) +
                                     QChar(QChar::ReplacementCharacter) + QStringLiteral(" report.txt"));
    }

    void launchSearchShowsTheWindowWithTheTermsSearched()
    {
        m_window->hide();
        m_window->Tabs()->setCurrentIndex(3); // Images: the desktop searched every file
        QVERIFY(Searched(*m_window));
        // Made before the call, because the search may finish while Call is still waiting for its
        // reply.
        QSignalSpy searched(m_window.get(), &CMainDlg::searchFinished);
        Call(kShell, "LaunchSearch", {QStringList{"annual", "report"}, 0u});
        QTRY_VERIFY(m_window->isVisible());
        QCOMPARE(m_window->SearchBox()->text(), QStringLiteral("annual report"));
        QCOMPARE(m_window->Tabs()->currentIndex(), 0);
        // The count is looked at first: if the signal has already come, wait() would sit there for
        // a second one.
        QVERIFY(searched.count() > 0 || searched.wait(30000));
        QCOMPARE(m_window->List()->model()->rowCount(), 1);
        QCOMPARE(m_window->List()->Model()->FullPath(0), std::string("/home/ann/Documents/Annual report 2026.pdf"));
        QVERIFY(!std::filesystem::exists(OpenerLog())); // shown, never opened
        m_window->hide();
    }

    void theDesktopsSearchesNeverHoldTheWindow()
    {
        QSemaphore entered;
        QSemaphore release;
        // The hook holds the shell's search at a known point: it reports that it got there, then
        // blocks until the test lets it go.
        m_search->ShellWorker().SetSearchHook([&] {
            entered.release();
            release.acquire();
        });
        // Sent without waiting, since Call would not return while the search is held. The wait
        // that follows runs the event loop, which is what delivers the request to the service.
        QDBusPendingCall pending = m_otherBus->asyncCall(ShellCall("GetInitialResultSet", {QStringList{"logo"}}));
        QVERIFY(QTest::qWaitFor([&] { return entered.available() > 0; }));
        // While the desktop's search is held, the window searches and the bus is answered.
        m_window->SearchBox()->setText(QStringLiteral("budget"));
        QVERIFY(Searched(*m_window));
        QCOMPARE(m_window->List()->model()->rowCount(), 1);
        QCOMPARE(Metas({QStringLiteral("unknown")}).size(), 0);
        QVERIFY(!pending.isFinished());

        // The hook refers to the two semaphores on this stack, so it is taken away before the test
        // ends, and before the release, so that later searches do not stop in it.
        m_search->ShellWorker().SetSearchHook({});
        release.release();
        QVERIFY(QTest::qWaitFor([&] { return pending.isFinished(); }));
        QCOMPARE(QDBusPendingReply<QStringList>(pending).value(), QStringList{IdOf("/home/ann/Pictures/logo.png")});
    }

    // A service's newer search overtakes its own older one that has not
    // started yet, which is answered with nothing; the other service's
    // searches neither overtake it nor wait for it.
    void eachServicesNewestSearchWinsOverItsOwnOnly()
    {
        QSemaphore entered;
        QSemaphore release;
        m_search->ShellWorker().SetSearchHook([&] {
            entered.release();
            release.acquire();
        });
        QDBusPendingCall held = m_otherBus->asyncCall(ShellCall("GetInitialResultSet", {QStringList{"logo"}}));
        QVERIFY(QTest::qWaitFor([&] { return entered.available() > 0; }));
        // Sent while the worker is held by "logo", so this search has to wait its turn, and the
        // one for "meeting" arrives before it can start.
        QDBusPendingCall overtaken = m_otherBus->asyncCall(ShellCall("GetInitialResultSet", {QStringList{"budget"}}));
        QDBusPendingCall newest = m_otherBus->asyncCall(ShellCall("GetInitialResultSet", {QStringList{"meeting"}}));
        QCOMPARE(Match("backup").size(), 1); // KRunner's, meanwhile
        QVERIFY(!held.isFinished());

        m_search->ShellWorker().SetSearchHook({});
        // One permit for each of the three shell searches, so none stays blocked if it still meets
        // the hook.
        release.release(3);
        QVERIFY(QTest::qWaitFor([&] { return held.isFinished() && overtaken.isFinished() && newest.isFinished(); }));
        QCOMPARE(QDBusPendingReply<QStringList>(held).value(), QStringList{IdOf("/home/ann/Pictures/logo.png")});
        QCOMPARE(QDBusPendingReply<QStringList>(overtaken).value(), QStringList{});
        QCOMPARE(QDBusPendingReply<QStringList>(newest).value(),
                 QStringList{IdOf("/home/ann/Documents/meeting notes.txt")});
    }

private:
    // Only builds the message, so that a test can send it and go on while the answer is
    // outstanding.
    QDBusMessage ShellCall(const QString& method, const QVariantList& arguments)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(kBusName, ShellSearchProvider::ObjectPath(), kShell, method);
        call.setArguments(arguments);
        return call;
    }

    // A call as the desktop makes it, waited for while this thread (which
    // answers the bus for Lumidex too) goes on.
    QDBusMessage Call(const QString& interface, const QString& method, const QVariantList& arguments)
    {
        // Any interface other than the shell's is taken for KRunner's.
        const QString path = interface == kShell ? ShellSearchProvider::ObjectPath() : KRunnerService::ObjectPath();
        QDBusMessage call = QDBusMessage::createMethodCall(kBusName, path, interface, method);
        call.setArguments(arguments);
        // The bus call gives up after 20 seconds and the loop below after 25, so a lost answer
        // normally ends as an error reply that can be reported. Waiting by qWaitFor matters: a
        // blocking wait would stop the very thread that has to answer.
        QDBusPendingCall pending = m_otherBus->asyncCall(call, 20000);
        if (!QTest::qWaitFor([&] { return pending.isFinished(); }, 25000))
            qWarning("no answer to %s", qPrintable(method));
        const QDBusMessage reply = pending.reply();
        // A failed call only warns here. The test fails later, when what it reads from the reply
        // is not what it expects.
        if (reply.type() != QDBusMessage::ReplyMessage)
            qWarning("%s failed: %s", qPrintable(method), qPrintable(reply.errorMessage()));
        return reply;
    }

    QStringList Initial(const QStringList& terms)
    {
        // The braces wrap the list as a single argument, not one argument per term. value(0) gives
        // an empty list for a reply without arguments, where at(0) would read out of range.
        return Call(kShell, "GetInitialResultSet", {terms}).arguments().value(0).toStringList();
    }
    QStringList Subsearch(const QStringList& previous, const QStringList& terms)
    {
        return Call(kShell, "GetSubsearchResultSet", {previous, terms}).arguments().value(0).toStringList();
    }
    QList<QVariantMap> Metas(const QStringList& ids)
    {
        // A list of maps arrives still packed as a QDBusArgument and needs qdbus_cast, while a
        // plain string list is unpacked by Qt itself.
        return qdbus_cast<QList<QVariantMap>>(Call(kShell, "GetResultMetas", {ids}).arguments().value(0));
    }
    RunnerMatches Match(const QString& query)
    {
        return qdbus_cast<RunnerMatches>(Call(kRunner, "Match", {query}).arguments().value(0));
    }

    // The arguments the opener logged, waiting for it to have run.
    QStringList OpenedArguments()
    {
        QStringList lines;
        const bool ran = QTest::qWaitFor([&] {
            QFile log(QString::fromStdString(OpenerLog()));
            if (!log.open(QIODevice::ReadOnly))
                return false;
            lines = QString::fromLatin1(log.readAll()).split('\n', Qt::SkipEmptyParts);
            // Guards against reading the log while the script is still writing. For "argc=1",
            // mid(5) gives 1, so at least two lines must be there: the count and the one argument.
            return !lines.isEmpty() && lines.size() > lines.front().mid(5).toInt();
        });
        if (!ran)
            qWarning("the opener did not run");
        // After a timeout this holds whatever was read last, possibly nothing, and the caller's
        // comparison fails on it.
        return lines;
    }

    // Declared first and so destroyed last, after the connection object through which it is
    // exported.
    FakeFileManager m_fileManager;
    std::unique_ptr<QDBusConnection> m_otherBus;
    std::unique_ptr<CMainDlg> m_window;
    std::unique_ptr<DesktopSearch> m_search;
};

int main(int argc, char* argv[])
{
    DesktopSearchTest::PrepareEnvironment();
    QApplication app(argc, argv);
    // Made after the application and destroyed before it, as its window and clipboard use need a
    // living QApplication. The exit code is the one qExec returns, zero when no test failed.
    DesktopSearchTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "DesktopSearchTest.moc"
