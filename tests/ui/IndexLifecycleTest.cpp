#include "FixtureIndex.h"
#include "index/DataLocations.h"
#include "search/ResultList.h"
#include "support/CommitKiller.h"
#include "support/TempFolder.h"
#include "ui/index/IndexLifecycle.h"
#include "ui/index/SearchWorker.h"

#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

const QString kStarted = QStringLiteral(
    "Lumidex started indexing your files.\nThis may take several minutes depending on your disk size.");
// The tree below has five entries under its root.
const QString kCompleted = QStringLiteral("Lumidex completed indexing. 5 files found.");

// "Start Now!", "Pause", "Stop": enabled or not.
const QList<bool> kNoRun{true, false, false};
const QList<bool> kRun{false, true, true};

// What a lifecycle told, as the window shows it.
class Told : public QObject {
public:
    explicit Told(IndexLifecycle& lifecycle)
    {
        connect(&lifecycle, &IndexLifecycle::statusChanged, this, [this](const QString& text) { status = text; });
        connect(&lifecycle, &IndexLifecycle::notified, this, [this](const QString& text) { notifications << text; });
        connect(&lifecycle, &IndexLifecycle::runStateChanged, this,
                [this](bool running, bool) { runMenu = {!running, running, running}; });
        connect(&lifecycle, &IndexLifecycle::checked, this, [this] { ++checks; });
    }

    QString status;
    QStringList notifications;
    QList<bool> runMenu = kNoRun;
    int checks = 0;
};

// The lifecycle's places, all in a temporary folder: the data folder (where
// the runs' scratch files are too) and a small tree to index; and the
// window's search worker. The clock is the test's.
class Fixture {
public:
    Fixture() : m_data("XDG_DATA_HOME", (m_dir / "data").c_str()), m_worker(std::make_unique<SearchWorker>(Index()))
    {
        std::filesystem::create_directories(m_dir / "data/Lumidex");
        m_dir.WriteFile("tree/docs/needle.txt", "found me");
        m_dir.WriteFile("tree/docs/deep/data.bin", "0123");
        m_dir.WriteFile("tree/readme.md");
    }

    std::string Index() const { return m_dir / "data/Lumidex/Lumidex.db"; }
    std::string DataFolder() const { return m_dir / "data/Lumidex"; }
    SearchWorker& Worker() { return *m_worker; }
    // What the latest lifecycle told.
    const Told& told() const { return *m_told; }

    // The old index: the fixture rows, written at the clock's time.
    void WriteOldIndex() const
    {
        QVERIFY(WriteFixtureIndex(Index()));
        const utimbuf times{start, start};
        QCOMPARE(utime(Index().c_str(), &times), 0);
    }

    // The lifecycle of the index, indexing the tree, started as the window
    // starts it.
    std::unique_ptr<IndexLifecycle> Lifecycle(std::chrono::milliseconds firstCheck = 1h,
                                              std::chrono::milliseconds period = 1h)
    {
        auto lifecycle = std::make_unique<IndexLifecycle>(
            GetDatabasePath(false), [tree = m_dir / "tree"] { return FixedRootList({tree}); },
            IndexSchedule([this] { return now.load(); }, {firstCheck, period}), *m_worker);
        m_told = std::make_unique<Told>(*lifecycle);
        lifecycle->Start();
        return lifecycle;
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
    std::unique_ptr<SearchWorker> m_worker;
    std::unique_ptr<Told> m_told;
};

// The names a search of the lifecycle's worker for `text` finds.
QStringList Search(SearchWorker& worker, const QString& text)
{
    QSignalSpy answers(&worker, &SearchWorker::answered);
    worker.Search(text, 0);
    if (!answers.wait(30000))
        return {QStringLiteral("(no answer)")};
    const SearchAnswer answer = answers.last().at(0).value<SearchAnswer>();
    QStringList names;
    for (std::size_t row = 0; answer.results && row < answer.results->size(); ++row)
        names << QString::fromStdString(std::string(answer.results->Name(row)));
    return names;
}

// Lets the index check run `count` more times.
bool LetTheCheckRun(IndexLifecycle& lifecycle, int count)
{
    QSignalSpy checked(&lifecycle, &IndexLifecycle::checked);
    return QTest::qWaitFor([&] { return checked.count() >= count; }, 30000);
}

// Lets a run go as far as it can without the lifecycle's thread: through
// its pause and its walk, up to waiting for its index to be taken.
bool LetTheRunWaitForItsIndexToBeTaken(const IndexLifecycle& lifecycle)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!lifecycle.Runner().IsHandingOver()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace

// The index lifecycle without a window: the schedule's check, the runs and
// what they leave, and what it tells.
class IndexLifecycleTest : public QObject {
    Q_OBJECT

private slots:
    void CheckStartsARunOnlyWhenTheIndexIsStaleAndNoneIsUnderWay_data()
    {
        QTest::addColumn<bool>("oldIndex");
        QTest::addColumn<qint64>("ageMinutes");
        QTest::addColumn<bool>("runs");
        QTest::newRow("no index") << false << qint64(0) << true;
        QTest::newRow("4,319 minutes old") << true << qint64(4319) << false;
        QTest::newRow("4,320 minutes old") << true << qint64(4320) << true;
        QTest::newRow("from the future") << true << qint64(-600) << false;
    }
    void CheckStartsARunOnlyWhenTheIndexIsStaleAndNoneIsUnderWay()
    {
        QFETCH(bool, oldIndex);
        QFETCH(qint64, ageMinutes);
        QFETCH(bool, runs);
        Fixture fixture;
        if (oldIndex)
            fixture.WriteOldIndex();
        fixture.now = fixture.start + ageMinutes * 60;

        // Checks every 100 ms: many of them fall within the run.
        auto lifecycle = fixture.Lifecycle(50ms, 100ms);
        QVERIFY(LetTheCheckRun(*lifecycle, 3));
        QCOMPARE(lifecycle->IsIndexing(), runs);
        QCOMPARE(fixture.told().runMenu, runs ? kRun : kNoRun);
        if (!runs) {
            QVERIFY(fixture.told().notifications.isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(fixture.told().status, kCompleted, 10000);
        // One run, however many checks fell within it; the new index is
        // fresh, so the checks after it start nothing.
        QVERIFY(LetTheCheckRun(*lifecycle, 3));
        QVERIFY(!lifecycle->IsIndexing());
        QCOMPARE(fixture.told().notifications, QStringList({kStarted, kCompleted}));
    }

    // The check judges the index the window searches: a fresh file the
    // window cannot open is no index to it, and is rebuilt.
    void CheckRebuildsAFreshIndexTheWindowCannotOpen()
    {
        Fixture fixture;
        fixture.WriteOldIndex();
        QCOMPARE(chmod(fixture.Index().c_str(), 0), 0);
        auto lifecycle = fixture.Lifecycle(50ms);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.told().status, kCompleted, 10000);
        QCOMPARE(Search(fixture.Worker(), "needle"), QStringList{"needle.txt"});
    }

    // A writer killed in its commit left its journal beside the index, which
    // keeps every search out until a writer undoes the change: the lifecycle
    // undoes it at its start, and never takes it for an index to rebuild.
    void AChangeCutShortIsUndoneAtStartNotRebuilt()
    {
        Fixture fixture;
        fixture.WriteOldIndex();
        QVERIFY(LeaveChangeCutShort(fixture.Index()));
        QVERIFY(std::filesystem::exists(fixture.Index() + "-journal"));

        auto lifecycle = fixture.Lifecycle(50ms, 100ms);
        QVERIFY(LetTheCheckRun(*lifecycle, 3));
        QVERIFY(!lifecycle->IsIndexing());
        QTRY_COMPARE_WITH_TIMEOUT(Search(fixture.Worker(), "budget"), QStringList{"budget.xls"}, 10000);
        QVERIFY(Search(fixture.Worker(), "cut short").isEmpty());
        QVERIFY(!std::filesystem::exists(fixture.Index() + "-journal"));
        QVERIFY(LetTheCheckRun(*lifecycle, 3));
        QVERIFY(!lifecycle->IsIndexing());
        QVERIFY(fixture.told().notifications.isEmpty());
    }

    // A killed writer's half-written image, too young at the start to be
    // told from a live writer's, is taken once it has been still for a
    // minute, without a new start.
    void AHalfWrittenImageIsTakenOnceItHasBeenStillForAMinute()
    {
        Fixture fixture;
        fixture.WriteOldIndex();
        const std::string leftover = fixture.Index() + ".image.Ab12Cd";
        std::ofstream(leftover) << "half an image";
        const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 45, 0}};
        QCOMPARE(utimensat(AT_FDCWD, leftover.c_str(), times, 0), 0);

        auto lifecycle = fixture.Lifecycle();
        QVERIFY(std::filesystem::exists(leftover));
        QTRY_VERIFY_WITH_TIMEOUT(!std::filesystem::exists(leftover), 30000);
    }

    void DamagedIndexCountsAsStale()
    {
        Fixture fixture;
        fixture.WriteOldIndex();
        std::filesystem::resize_file(fixture.Index(), 0);
        auto lifecycle = fixture.Lifecycle(50ms, 1h);
        QTRY_COMPARE_WITH_TIMEOUT(fixture.told().status, kCompleted, 10000);
        QCOMPARE(Search(fixture.Worker(), "needle"), QStringList{"needle.txt"});
    }

    // A swap that fails keeps the old index, says why while the run waits,
    // and holds the schedule back a day rather than fail at every check.
    void AFailedSwapWaitsADayBeforeTheNextRun()
    {
        Fixture fixture;
        fixture.WriteOldIndex();
        auto lifecycle = fixture.Lifecycle(50ms, 100ms); // the index is fresh: the checks start nothing
        QSignalSpy failed(lifecycle.get(), &IndexLifecycle::swapFailed);
        QStringList scratchWhileTold;
        connect(lifecycle.get(), &IndexLifecycle::swapFailed, this, [&] {
            scratchWhileTold << QString::number(fixture.ScratchFiles());
            chmod(fixture.DataFolder().c_str(), 0700); // so that the run can take its file away
        });
        lifecycle->StartRun();
        QVERIFY(LetTheRunWaitForItsIndexToBeTaken(*lifecycle));
        QCOMPARE(chmod(fixture.DataFolder().c_str(), 0500), 0);
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Permission denied"));
        QCOMPARE(scratchWhileTold, QStringList{"1"}); // told while the run waits
        QCOMPARE(fixture.told().runMenu, kNoRun);
        QCOMPARE(Search(fixture.Worker(), "budget"), QStringList{"budget.xls"});
        QTRY_COMPARE(fixture.ScratchFiles(), 0);
        QCOMPARE(fixture.told().notifications, QStringList{kStarted});

        const std::int64_t old = fixture.start - IndexSchedule::kStaleMinutes * 60;
        const utimbuf times{old, old};
        QCOMPARE(utime(fixture.Index().c_str(), &times), 0);
        QVERIFY(LetTheCheckRun(*lifecycle, 3));
        QVERIFY(!lifecycle->IsIndexing());
        fixture.now = fixture.start + IndexLifecycle::kSwapRetrySeconds;
        QTRY_COMPARE_WITH_TIMEOUT(fixture.told().status, kCompleted, 10000);
        QCOMPARE(fixture.told().notifications, QStringList({kStarted, kStarted, kCompleted}));
    }

    void LifecycleGoingDuringARunStopsIt_data()
    {
        QTest::addColumn<bool>("runWaiting");
        QTest::newRow("run walking") << false;
        QTest::newRow("run waiting for its index to be taken") << true;
    }
    void LifecycleGoingDuringARunStopsIt()
    {
        QFETCH(bool, runWaiting);
        Fixture fixture;
        fixture.WriteOldIndex();
        const auto before = std::filesystem::last_write_time(fixture.Index());
        {
            auto lifecycle = fixture.Lifecycle();
            lifecycle->StartRun();
            if (runWaiting)
                QVERIFY(LetTheRunWaitForItsIndexToBeTaken(*lifecycle));
        }
        QCoreApplication::sendPostedEvents(); // whatever the run posted finds no lifecycle
        QCOMPARE(fixture.ScratchFiles(), 0);
        QCOMPARE(std::filesystem::last_write_time(fixture.Index()), before);
    }
};

int main(int argc, char** argv)
{
    // Neither a mode-0 file nor a read-only folder refuses anything to
    // root: run as nobody.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
        std::perror("dropping to nobody");
        return 1;
    }
    QCoreApplication app(argc, argv);
    IndexLifecycleTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "IndexLifecycleTest.moc"
