#include "FixtureIndex.h"
#include "index/IndexDatabase.h"
#include "support/SearchWait.h"
#include "support/ModalAnswer.h"
#include "support/NotificationRecorder.h"
#include "support/TempFolder.h"
#include "ui/CustomListCtrl.h"
#include "ui/MainDlg.h"
#include "ui/ResultListModel.h"

#include <QAction>
#include <QDBusConnection>
#include <QLineEdit>
#include <QtTest>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;

const QString kStarted = QStringLiteral(
    "Lumidex started indexing your files.\nThis may take several minutes depending on your disk size.");
const QString kStopped = QStringLiteral("Lumidex stopped indexing your files at your request.");
// The tree below has five entries under its root.
const QString kCompleted = QStringLiteral("Lumidex completed indexing. 5 files found.");

class BrokenDriveList : public DriveList {
public:
    Result<std::vector<std::string>> FixedDrives() override { return Error("Cannot read the mount table"); }
};

// The window's places, all in a temporary folder: the data folder, the
// temporary folder of the runs' scratch files and a small tree to index. The
// clock is the test's.
class Fixture {
public:
    Fixture()
        : m_data("XDG_DATA_HOME", (m_dir / "data").c_str()), m_config("XDG_CONFIG_HOME", (m_dir / "config").c_str())
    {
        std::filesystem::create_directories(m_dir / "data/Lumidex");
        m_dir.WriteFile("tree/docs/needle.txt", "found me");
        m_dir.WriteFile("tree/docs/deep/data.bin", "0123");
        m_dir.WriteFile("tree/readme.md");
    }

    std::string Index() const { return m_dir / "data/Lumidex/Lumidex.db"; }
    std::string Folder(const std::string& name) const { return m_dir / name; }
    // The settings file, as the Options dialog would write it.
    void WriteSettings(const std::string& content) const { m_dir.WriteFile("config/ZelSoftware/Lumidex.conf", content); }
    std::string DataFolder() const { return m_dir / "data/Lumidex"; }

    // The old index: the fixture rows, written at the clock's time.
    void WriteOldIndex() const
    {
        QVERIFY(WriteFixtureIndex(Index()));
        const utimbuf times{start, start};
        QCOMPARE(utime(Index().c_str(), &times), 0);
    }

    std::unique_ptr<CMainDlg> Window(IndexRunner::DriveListFactory drives = {},
                                     std::chrono::milliseconds firstCheck = 1h,
                                     std::chrono::milliseconds period = 1h)
    {
        if (!drives)
            drives = [tree = m_dir / "tree"] { return FixedRootList({tree}); };
        auto window = std::make_unique<CMainDlg>(
            std::move(drives), IndexSchedule([this] { return now.load(); }, {firstCheck, period}));
        window->show();
        return window;
    }

    int ScratchFiles() const
    {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(DataFolder()))
            count += entry.path().extension() == ".tmp";
        return count;
    }

    // The test's clock starts at the real time, as new indexes are dated by it.
    const std::time_t start = std::time(nullptr);
    std::atomic<std::int64_t> now{start};

private:
    TempFolder m_dir;
    ScopedEnv m_data;
    ScopedEnv m_config;
};

// Whether the latest Search() was answered from the index's search image.
bool g_answeredFromImage = false;

// The names a search for `text` shows in the window.
QStringList Search(CMainDlg& window, const QString& text)
{
    window.SearchBox()->setText(text);
    QSignalSpy answers(window.Worker(), &SearchWorker::answered);
    if (!Searched(window))
        return {QStringLiteral("(no answer)")};
    g_answeredFromImage = !answers.isEmpty() && answers.last().at(0).value<SearchAnswer>().fromImage;
    QStringList names;
    const QAbstractItemModel* model = window.List()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->index(row, ResultListModel::kName).data().toString();
    return names;
}

// "Start Now!", "Pause", "Stop": enabled or not.
QList<bool> RunMenu(const CMainDlg& window)
{
    return {window.ActionRefreshStart()->isEnabled(), window.ActionRefreshPause()->isEnabled(),
            window.ActionRefreshStop()->isEnabled()};
}
const QList<bool> kNoRun{true, false, false};
const QList<bool> kRun{false, true, true};

// Lets a run go as far as it can without the window's thread: through its
// one-second pause and its walk, up to waiting for the window to take its
// index. The window's thread only looks, and takes nothing meanwhile.
bool LetTheRunWaitForTheWindow(CMainDlg& window)
{
    const IndexRunner& runner = window.Lifecycle()->Runner();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!runner.IsHandingOver()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Once every thread of the window's runs has ended, whatever they posted to
// the window's thread is delivered.
bool LetEveryRunEnd(CMainDlg& window)
{
    const IndexRunner& runner = window.Lifecycle()->Runner();
    if (!QTest::qWaitFor([&] { return !runner.IsWindingDown() && !runner.IsRunning(); }, 30000))
        return false;
    QCoreApplication::sendPostedEvents();
    return true;
}

} // namespace

// The index refresh of the window, on a private session bus whose
// notification service is the test's.
class IndexRefreshTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY(bus.registerObject("/org/freedesktop/Notifications", &m_notifications,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService("org.freedesktop.Notifications"));
    }
    void init() { m_notifications.notifications.clear(); }

    void StartStopAndDoneMoveTheMenu()
    {
        Fixture fixture;
        auto window = fixture.Window();
        QCOMPARE(RunMenu(*window), kNoRun); // nothing to pause or stop yet
        window->ActionRefreshStop()->trigger();
        QVERIFY(!window->IsIndexing());

        window->ActionRefreshStart()->trigger();
        QCOMPARE(RunMenu(*window), kRun);
        QVERIFY(window->IsIndexing());
        // A paused run says so until it goes on.
        window->ActionRefreshPause()->trigger();
        QCOMPARE(window->StatusText(), QStringLiteral("Paused"));
        QCOMPARE(window->ActionRefreshPause()->text(), QStringLiteral("Resume"));
        window->ActionRefreshPause()->trigger();
        QCOMPARE(window->ActionRefreshPause()->text(), QStringLiteral("Pause"));
        QVERIFY(window->StatusText() != QStringLiteral("Paused"));

        window->ActionRefreshStop()->trigger();
        QCOMPARE(RunMenu(*window), kNoRun);
        QVERIFY(!window->IsIndexing());

        window->ActionRefreshStart()->trigger();
        QCOMPARE(RunMenu(*window), kRun);
        QTRY_COMPARE_WITH_TIMEOUT(window->StatusText(), kCompleted, 10000);
        QCOMPARE(RunMenu(*window), kNoRun);
        QTRY_COMPARE(Bodies(), QStringList({kStarted, kStopped, kStarted, kCompleted}));
    }

    void FullRunPutsTheNewIndexInPlace()
    {
        Fixture fixture;
        auto window = fixture.Window();
        QVERIFY(Search(*window, "needle").isEmpty()); // no index yet

        window->OnRefreshStart();
        QTRY_COMPARE_WITH_TIMEOUT(window->StatusText(), kCompleted, 10000);
        QCOMPARE(Search(*window, "needle"), QStringList{"needle.txt"});
        QVERIFY(std::filesystem::exists(fixture.Index()));
        // The run's own image came with its index and answers at once.
        QVERIFY(g_answeredFromImage);
        QCOMPARE(fixture.ScratchFiles(), 0);
        QTRY_COMPARE(Bodies(), QStringList({kStarted, kCompleted}));
    }

    // What changes in a watched folder is found by the next search, from the
    // search image, without a run; and the watching follows the index that
    // the next run puts in place.
    void ALiveIndexFollowsTheDiskAndEachNewIndex()
    {
        Fixture fixture;
        auto window = fixture.Window();
        window->StartLiveIndex();
        window->OnRefreshStart();
        QTRY_COMPARE_WITH_TIMEOUT(window->StatusText(), kCompleted, 10000);
        QVERIFY(Search(*window, "needle") == QStringList{"needle.txt"});
        QTRY_VERIFY_WITH_TIMEOUT(window->Live() && window->Live()->IsWatching(), 30000);
        QCOMPARE(window->Live()->WatchedFolders(), std::size_t{3});

        const std::string tree = std::filesystem::path(fixture.Index()).parent_path().parent_path().parent_path() / "tree";
        std::ofstream(tree + "/docs/deep/arrived today.txt") << "new";
        QTRY_COMPARE_WITH_TIMEOUT(Search(*window, "arrived"), QStringList{"arrived today.txt"}, 30000);
        QVERIFY(g_answeredFromImage);
        std::filesystem::rename(tree + "/docs", tree + "/papers");
        QTRY_COMPARE_WITH_TIMEOUT(Search(*window, "papers"), QStringList{"papers"}, 30000);
        QCOMPARE(window->List()->model()->index(0, ResultListModel::kName).data().toString(), QStringLiteral("papers"));
        QVERIFY(Search(*window, "docs").isEmpty());

        window->OnRefreshStart();
        QTRY_VERIFY_WITH_TIMEOUT(!window->IsIndexing(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(window->Live() && window->Live()->IsWatching(), 30000);
        std::ofstream(tree + "/papers/later.txt") << "new";
        QTRY_COMPARE_WITH_TIMEOUT(Search(*window, "later"), QStringList{"later.txt"}, 30000);
        QCOMPARE(Search(*window, "arrived"), QStringList{"arrived today.txt"});
        window.reset(); // the live index stops with the window
        QTRY_COMPARE(Bodies().size(), 4);
    }

    // The window's runs and its live index obey the settings: an excluded
    // folder and name leave no row, and nothing made in them appears later;
    // an extra folder is indexed and watched as a root of its own.
    void RunsAndTheLiveIndexObeyTheSettings()
    {
        Fixture fixture;
        const std::string tree = fixture.Folder("tree"), usb = fixture.Folder("usb");
        std::filesystem::create_directories(usb);
        std::ofstream(usb + "/photo.jpg") << "jpg";
        fixture.WriteSettings("[Index]\nExcludedFolders=" + tree + "/docs/deep\nExcludedNames=*.md\n"
                              "ExtraFolders=" + usb + "\n");
        auto window = fixture.Window();
        window->StartLiveIndex();
        window->OnRefreshStart();
        QTRY_COMPARE_WITH_TIMEOUT(window->StatusText(), QStringLiteral("Lumidex completed indexing. 3 files found."),
                                  10000);
        QCOMPARE(Search(*window, "needle"), QStringList{"needle.txt"});
        QCOMPARE(Search(*window, "photo"), QStringList{"photo.jpg"});
        QVERIFY(Search(*window, "data").isEmpty());
        QVERIFY(Search(*window, "deep").isEmpty());
        QVERIFY(Search(*window, "readme").isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(window->Live() && window->Live()->IsWatching(), 30000);
        QCOMPARE(window->Live()->WatchedFolders(), std::size_t{3}); // the tree, docs and the extra folder
        std::ofstream(tree + "/docs/deep/new.txt") << "new";
        std::ofstream(tree + "/docs/notes.md") << "new";
        std::ofstream(tree + "/docs/after.txt") << "new";
        std::ofstream(usb + "/later.jpg") << "new";
        QTRY_COMPARE_WITH_TIMEOUT(Search(*window, "after"), QStringList{"after.txt"}, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(Search(*window, "later"), QStringList{"later.jpg"}, 30000);
        QVERIFY(Search(*window, "new.txt").isEmpty());
        QVERIFY(Search(*window, "notes").isEmpty());
    }

    // "Keep the index up to date" off stops the live index, on starts it
    // again.
    void TheLiveIndexFollowsItsOption()
    {
        Fixture fixture;
        auto window = fixture.Window();
        window->StartLiveIndex();
        window->OnRefreshStart(); // an index of the tree, not the fixture's paths
        QTRY_COMPARE_WITH_TIMEOUT(window->StatusText(), kCompleted, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(window->Live() && window->Live()->IsWatching(), 30000);
        Options options = window->CurrentOptions();
        options.live = false;
        window->ApplyOptions(options, false, nullptr);
        QVERIFY(!window->Live());
        options.live = true;
        window->ApplyOptions(options, false, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(window->Live() && window->Live()->IsWatching(), 30000);
    }

    void StopHaltsTheRunAndKeepsTheOldIndex_data()
    {
        QTest::addColumn<bool>("runWaiting");
        QTest::newRow("stopped at its start") << false;
        QTest::newRow("stopped with its index waiting") << true;
    }
    void StopHaltsTheRunAndKeepsTheOldIndex()
    {
        QFETCH(bool, runWaiting);
        Fixture fixture;
        fixture.WriteOldIndex();
        auto window = fixture.Window();
        window->SetStatusText("before");

        window->OnRefreshStart();
        if (runWaiting)
            QVERIFY(LetTheRunWaitForTheWindow(*window));
        window->OnRefreshStop();
        QVERIFY(LetEveryRunEnd(*window));
        QCOMPARE(window->StatusText(), QStringLiteral("before"));
        QCOMPARE(fixture.ScratchFiles(), 0);
        QCOMPARE(Search(*window, "budget"), QStringList{"budget.xls"});
        QVERIFY(Search(*window, "needle").isEmpty());
        QTRY_COMPARE(Bodies(), QStringList({kStarted, kStopped}));
    }

    // Runs as a user other than root (see main), so that the read-only data
    // folder really refuses the new index. The folder is closed only once the
    // run's scratch file is in it, and opened again while the box is up, so
    // that the run can take its file away. (When the next run comes is the
    // lifecycle's: IndexLifecycleTest.)
    void FailedSwapKeepsTheOldIndexAnswering()
    {
        Fixture fixture;
        fixture.WriteOldIndex();
        auto window = fixture.Window({}, 50ms, 100ms); // the index is fresh: the checks start nothing

        ModalAnswer answer(QMessageBox::Ok);
        answer.beforeAnswer = [&] { chmod(fixture.DataFolder().c_str(), 0700); };
        window->OnRefreshStart();
        QVERIFY(LetTheRunWaitForTheWindow(*window));
        QCOMPARE(fixture.ScratchFiles(), 1);
        QCOMPARE(chmod(fixture.DataFolder().c_str(), 0500), 0);
        QTRY_VERIFY_WITH_TIMEOUT(answer.seen, 10000);
        QCOMPARE(answer.title, QStringLiteral("Lumidex"));
        QCOMPARE(answer.text, QStringLiteral("Error updating database:\n\nPermission denied"));
        QCOMPARE(answer.icon, QMessageBox::Critical);
        QCOMPARE(RunMenu(*window), kNoRun);
        QCOMPARE(Search(*window, "budget"), QStringList{"budget.xls"});
        QTRY_COMPARE(fixture.ScratchFiles(), 0);
        QCOMPARE(Bodies(), QStringList{kStarted});
    }

    void PauseHoldsTheRunAndResumeLetsItGoOn()
    {
        Fixture fixture;
        auto window = fixture.Window();
        window->ActionRefreshStart()->trigger();
        window->ActionRefreshPause()->trigger();
        QCOMPARE(window->ActionRefreshPause()->text(), QStringLiteral("Resume"));
        QCOMPARE(RunMenu(*window), kRun);
        QTRY_VERIFY_WITH_TIMEOUT(window->Lifecycle()->Runner().IsHeld(), 30000);
        QVERIFY(window->IsIndexing());
        QVERIFY(window->StatusText() != kCompleted);

        window->ActionRefreshPause()->trigger();
        QCOMPARE(window->ActionRefreshPause()->text(), QStringLiteral("Pause"));
        QTRY_COMPARE_WITH_TIMEOUT(window->StatusText(), kCompleted, 10000);
        QCOMPARE(RunMenu(*window), kNoRun);
        QCOMPARE(fixture.ScratchFiles(), 0);
    }

    void FailedRunIsToldInTheStatusLineAndANotification()
    {
        Fixture fixture;
        auto window = fixture.Window([] { return std::make_unique<BrokenDriveList>(); });
        window->OnRefreshStart();
        QTRY_VERIFY_WITH_TIMEOUT(!window->IsIndexing(), 10000);
        const QString failed = QStringLiteral("Lumidex could not index your files. Cannot read the mount table.");
        QCOMPARE(window->StatusText(), failed);
        QCOMPARE(RunMenu(*window), kNoRun);
        // The failure takes the place of the started notification (the recorder's first id, 101).
        QTRY_COMPARE(Bodies(), QStringList({kStarted, failed}));
        QCOMPARE(m_notifications.notifications[0].replacesId, 0u);
        QCOMPARE(m_notifications.notifications[1].replacesId, 101u);
    }

private:
    QStringList Bodies() const
    {
        QStringList bodies;
        for (const auto& notification : m_notifications.notifications)
            bodies << notification.body;
        return bodies;
    }

    NotificationRecorder m_notifications;
};

int main(int argc, char** argv)
{
    // A read-only folder refuses nothing to root: run as nobody.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
        std::perror("dropping to nobody");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    IndexRefreshTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "IndexRefreshTest.moc"
