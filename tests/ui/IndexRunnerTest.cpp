#include "ui/index/IndexRunner.h"

#include "search/Searcher.h"
#include "support/TempFolder.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A drive list that can't be read.
class BrokenDriveList : public DriveList {
public:
    Result<std::vector<std::string>> FixedDrives() override { return Error("the mount table cannot be read"); }
};

// A small tree to index, and a data folder of its own, where the run's
// scratch files can be seen.
class Fixture {
public:
    Fixture() : m_data("XDG_DATA_HOME", (m_dir / "data").c_str())
    {
        m_dir.WriteFile("tree/docs/needle.txt", "found me");
        m_dir.WriteFile("tree/docs/deep/data.bin", "0123");
        m_dir.WriteFile("tree/readme.md");
    }

    std::string Tree() const { return m_dir / "tree"; }
    IndexRunner::DriveListFactory Drives() const
    {
        return [tree = Tree()] { return FixedRootList({tree}); };
    }
    int ScratchFiles() const
    {
        int count = 0;
        std::error_code none;
        for (const auto& entry : std::filesystem::directory_iterator(m_dir / "data/Lumidex", none))
            count += entry.path().extension() == ".tmp";
        return count;
    }
    std::string Installed() const { return m_dir / "Lumidex.db"; }

private:
    TempFolder m_dir;
    ScopedEnv m_data;
};

// Lets the run go as far as it can without the window's thread: through its
// pause and walk, up to waiting for the window to take the new index. The
// window's thread only looks, and takes nothing meanwhile.
bool LetTheRunWaitForTheWindow(const IndexRunner& runner)
{
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!runner.IsHandingOver()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Once every thread of the runner's runs has ended, whatever they posted to
// the window's thread is delivered.
bool LetEveryRunEnd(const IndexRunner& runner)
{
    if (!QTest::qWaitFor([&] { return !runner.IsWindingDown() && !runner.IsRunning(); }, 30000))
        return false;
    QCoreApplication::sendPostedEvents();
    return true;
}

} // namespace

class IndexRunnerTest : public QObject {
    Q_OBJECT

private slots:
    void FullRunHandsOverTheNewIndex()
    {
        Fixture fixture;
        IndexRunner runner(fixture.Drives());
        QSignalSpy progress(&runner, &IndexRunner::progress);
        QSignalSpy failed(&runner, &IndexRunner::failed);
        int count = -1;
        bool scratchComplete = false;
        connect(&runner, &IndexRunner::done, this, [&](const std::string& path, int fileCount) {
            count = fileCount;
            // The run is over for the window while it takes the file.
            QVERIFY(!runner.IsRunning());
            {
                Searcher searcher(path);
                const auto results = searcher.Query("needle", 0);
                scratchComplete = results && (*results)->size() == 1;
            }
            std::filesystem::rename(path, fixture.Installed());
        });

        runner.Start();
        QVERIFY(runner.IsRunning());
        QTRY_VERIFY_WITH_TIMEOUT(count >= 0, 10000);
        QCOMPARE(count, 5);
        QVERIFY(scratchComplete);
        QVERIFY(failed.isEmpty());
        QVERIFY(!progress.isEmpty());
        const QString last = progress.last().at(0).toString();
        QVERIFY2(QRegularExpression(R"(^\(\d+ files\) (docs|deep)$)").match(last).hasMatch(), qPrintable(last));
        QCOMPARE(fixture.ScratchFiles(), 0);
    }

    void StoppedRunReachesTheWindowNoMore_data()
    {
        QTest::addColumn<bool>("stopWhileWaiting");
        QTest::newRow("stopped at its start") << false;
        QTest::newRow("stopped while its index waits") << true;
    }
    void StoppedRunReachesTheWindowNoMore()
    {
        QFETCH(bool, stopWhileWaiting);
        Fixture fixture;
        IndexRunner runner(fixture.Drives());
        QSignalSpy progress(&runner, &IndexRunner::progress);
        QSignalSpy done(&runner, &IndexRunner::done);
        QSignalSpy failed(&runner, &IndexRunner::failed);

        runner.Start();
        if (stopWhileWaiting)
            QVERIFY(LetTheRunWaitForTheWindow(runner));
        runner.Stop();
        QVERIFY(!runner.IsRunning());
        QVERIFY(LetEveryRunEnd(runner));
        QCOMPARE(progress.count() + done.count() + failed.count(), 0);
        QTRY_COMPARE(fixture.ScratchFiles(), 0);
        QVERIFY(!std::filesystem::exists(fixture.Installed()));
    }

    void NextRunAfterAStopCompletes()
    {
        Fixture fixture;
        IndexRunner runner(fixture.Drives());
        QSignalSpy done(&runner, &IndexRunner::done);
        connect(&runner, &IndexRunner::done, this,
                [&](const std::string& path, int) { std::filesystem::rename(path, fixture.Installed()); });

        runner.Start();
        QVERIFY(LetTheRunWaitForTheWindow(runner));
        runner.Stop();
        runner.Start();
        QVERIFY(runner.IsRunning());
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 10000);
        QCOMPARE(done.at(0).at(1).toInt(), 5);
        QVERIFY(LetEveryRunEnd(runner));
        QCOMPARE(done.count(), 1);
        QCOMPARE(fixture.ScratchFiles(), 0);
    }

    void FailedRunIsReported()
    {
        Fixture fixture;
        IndexRunner runner([] { return std::make_unique<BrokenDriveList>(); });
        QSignalSpy done(&runner, &IndexRunner::done);
        QSignalSpy failed(&runner, &IndexRunner::failed);

        runner.Start();
        QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 10000);
        QVERIFY(failed.at(0).at(0).toString().contains("the mount table cannot be read"));
        QVERIFY(!runner.IsRunning());
        QVERIFY(done.isEmpty());
        QTRY_COMPARE(fixture.ScratchFiles(), 0);
    }

    // The window going away with a run under way: the run is stopped and
    // joined, also when it waits for the window to take its index.
    void GoingAwayStopsAndJoinsTheRun_data()
    {
        QTest::addColumn<bool>("runWaiting");
        QTest::newRow("run walking") << false;
        QTest::newRow("run waiting for the window") << true;
    }
    void GoingAwayStopsAndJoinsTheRun()
    {
        QFETCH(bool, runWaiting);
        Fixture fixture;
        {
            IndexRunner runner(fixture.Drives());
            runner.Start();
            if (runWaiting)
                QVERIFY(LetTheRunWaitForTheWindow(runner));
        }
        QCOMPARE(fixture.ScratchFiles(), 0);
        QVERIFY(!std::filesystem::exists(fixture.Installed()));
    }
};

QTEST_GUILESS_MAIN(IndexRunnerTest)
#include "IndexRunnerTest.moc"
