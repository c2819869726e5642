/*
 * Checks from which age on an index file counts as stale, to the second. Each age test writes a
 * small file, sets its modification time to a fixed moment and gives the schedule a clock that
 * reads that moment plus the row's age, so no test waits or depends on the real time. Qt Test runs
 * a slot once for each row of the slot of the same name ending in _data.
 */
#include "ui/index/IndexSchedule.h"

#include "support/TempFolder.h"

#include <QtTest>

#include <sys/stat.h>
#include <utime.h>

class IndexScheduleTest : public QObject {
    Q_OBJECT

private slots:
    void StaleFromFourThousandThreeHundredTwentyMinutes_data()
    {
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<bool>("stale");
        QTest::newRow("just written") << qint64(0) << false;
        QTest::newRow("4,319 minutes") << qint64(4319 * 60) << false;
        // The limit itself is stale: 259,199 seconds is still fresh, 259,200 (three days) is not.
        QTest::newRow("4,320 minutes less a second") << qint64(4320 * 60 - 1) << false;
        QTest::newRow("4,320 minutes") << qint64(4320 * 60) << true;
        QTest::newRow("a year") << qint64(365LL * 24 * 3600) << true;
        // A file dated after the clock has a negative age and stays fresh; an unsigned difference
        // would wrap to a huge age and fail here.
        QTest::newRow("a minute ahead") << qint64(-60) << false;
        QTest::newRow("years ahead") << qint64(-10LL * 365 * 24 * 3600) << false;
    }
    void StaleFromFourThousandThreeHundredTwentyMinutes()
    {
        QFETCH(qint64, ageSeconds);
        QFETCH(bool, stale);

        TempFolder dir;
        const std::string index = dir.WriteFile("Lumidex.db", "x");
        const std::int64_t modified = 1'700'000'000;
        const utimbuf times{modified, modified};
        QCOMPARE(utime(index.c_str(), &times), 0);

        // The clock reads its locals by reference, so they must outlive the schedule.
        const IndexSchedule schedule([&] { return modified + ageSeconds; }, {});
        QCOMPARE(schedule.IsStale(index), stale);
    }

    // The days are an option: stale from as many whole days on.
    void StaleFromTheDaysTheOptionsSay_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<qint64>("ageSeconds");
        QTest::addColumn<bool>("stale");
        QTest::newRow("one day, a minute short") << 1 << qint64(1439 * 60) << false;
        QTest::newRow("one day") << 1 << qint64(1440 * 60) << true;
        // Four days is 5,760 minutes, past the 4,320 that hold when no days are set, so this row
        // fails if the setting is ignored.
        QTest::newRow("a week, four days old") << 7 << qint64(4 * 1440 * 60) << false;
        QTest::newRow("a week, seven days old") << 7 << qint64(7 * 1440 * 60) << true;
    }
    void StaleFromTheDaysTheOptionsSay()
    {
        QFETCH(int, days);
        QFETCH(qint64, ageSeconds);
        QFETCH(bool, stale);
        TempFolder dir;
        const std::string index = dir.WriteFile("Lumidex.db", "x");
        const std::int64_t modified = 1'700'000'000;
        const utimbuf times{modified, modified};
        QCOMPARE(utime(index.c_str(), &times), 0);
        IndexSchedule schedule([&] { return modified + ageSeconds; }, {});
        schedule.SetStaleDays(days);
        QCOMPARE(schedule.IsStale(index), stale);
    }

    void MissingIndexIsStale()
    {
        TempFolder dir;
        // With the clock at zero, age can't be what makes the index stale; only its absence can.
        const IndexSchedule schedule([] { return std::int64_t{0}; }, {});
        QVERIFY(schedule.IsStale(dir / "Lumidex.db"));
        QVERIFY(schedule.IsStale(""));
    }
};

QTEST_GUILESS_MAIN(IndexScheduleTest)
#include "IndexScheduleTest.moc"
