/*
 * Checks the texts of the About box in three steps: the static functions that build them from
 * plain numbers, a box made directly, and a box opened through the main window's action. The first
 * step needs no dialog, so its expected strings are written out in full. The later ones compare
 * with the version string compiled into the program, so they hold for whatever version is built.
 */
#include "ui/AboutDlg.h"
#include "ui/MainDlg.h"

#include "support/TempFolder.h"

#include <QAction>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// What the About box must say of the version this build compiles in
// ("1.0.31.0" shows as "Lumidex v1.0 Build 31").
QString BuiltVersion()
{
    // value() gives an empty string for a part that is not there, so a short version string makes
    // a comparison fail instead of reading past the list. The fourth part is not shown.
    const QStringList parts = QStringLiteral(LUMIDEX_VERSION_STRING).split('.');
    return QStringLiteral("Lumidex v%1.%2 Build %3").arg(parts.value(0), parts.value(1), parts.value(2));
}

} // namespace

// The About box's version text, and its way in from the window's menu.
class AboutDlgTest : public QObject {
    Q_OBJECT

private slots:
    void versionTexts()
    {
        QCOMPARE(CAboutDlg::VersionText(1, 0, 31, 0), QStringLiteral("Lumidex v1.0 Build 31"));
        QCOMPARE(CAboutDlg::VersionText(2, 13, 7, 1), QStringLiteral("Lumidex v2.13 Build 7"));
    }

    // How the folders are looked after: watched, or beyond the budget checked
    // by the sweep, with the setting that would watch them all.
    void watchTexts_data()
    {
        QTest::addColumn<qulonglong>("watched");
        QTest::addColumn<qulonglong>("swept");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("watching");
        QTest::addColumn<QString>("text");
        const QString none =
            QStringLiteral("No folders are watched for changes: the index is brought up to date by its rebuilds.");
        QTest::newRow("not started") << 0ULL << 0ULL << QString() << false << none;
        QTest::newRow("all watched") << 1234ULL << 0ULL << QStringLiteral("fs.inotify.max_user_watches") << true
                                     << QStringLiteral("Watching 1,234 folders for changes.");
        // The limit named in the text is twice all the folders, watched and swept together: 2 *
        // (1,000 + 9,000) = 20,000 here, and 2 * (0 + 5) = 10 in the next row.
        QTest::newRow("beyond the budget")
            << 1000ULL << 9000ULL << QStringLiteral("fs.fanotify.max_user_marks") << true
            << QStringLiteral("Watching 1,000 folders for changes. 9,000 more are checked for changes every few "
                              "minutes instead; to watch every folder, raise the sysctl fs.fanotify.max_user_marks "
                              "to 20,000.");
        QTest::newRow("none within the budget")
            << 0ULL << 5ULL << QStringLiteral("fs.inotify.max_user_watches") << true
            << QStringLiteral("Watching 0 folders for changes. 5 more are checked for changes every few minutes "
                              "instead; to watch every folder, raise the sysctl fs.inotify.max_user_watches to 10.");
    }

    // Qt Test runs this once for each row of watchTexts_data, and QFETCH finds the values by their
    // column names.
    void watchTexts()
    {
        QFETCH(qulonglong, watched);
        QFETCH(qulonglong, swept);
        QFETCH(QString, setting);
        QFETCH(bool, watching);
        QFETCH(QString, text);
        // The expected texts group digits with commas, as in 1,234, which would differ under the
        // locale of another machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(CAboutDlg::WatchTextOf(watched, swept, setting, watching), text);
        CAboutDlg about;
        about.SetWatchText(text);
        QCOMPARE(about.WatchText(), text);
    }

    void showsTheProgramsOwnVersion()
    {
        CAboutDlg about;
        QCOMPARE(about.windowTitle(), QStringLiteral("About Lumidex"));
        QCOMPARE(about.Version(), BuiltVersion());
        bool copyright = false;
        for (const QLabel* label : about.findChildren<QLabel*>())
            copyright = copyright || label->text().startsWith(QStringLiteral("Copyright"));
        QVERIFY(copyright);
        const QList<QPushButton*> buttons = about.findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.front()->text(), QStringLiteral("OK"));
        QVERIFY(buttons.front()->isDefault());
    }

    void theMenusAboutOpensIt()
    {
        TempFolder data;
        ScopedEnv home("XDG_DATA_HOME", data.Path().c_str());
        ScopedEnv config("XDG_CONFIG_HOME", (data / "config").c_str());
        CMainDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QString shown;
        // The timer is queued before the action is triggered and fires in the event loop that runs
        // while the modal box is open. It has to close the box itself, since trigger() returns
        // here after that. If no About box is up, shown stays empty and the comparison below
        // fails.
        QTimer::singleShot(0, [&] {
            if (auto* about = qobject_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
                shown = about->Version();
                QTest::keyClick(about, Qt::Key_Return); // OK is the default button
            }
        });
        window.ActionAbout()->trigger();
        QCOMPARE(shown, BuiltVersion());
        QVERIFY(!QApplication::activeModalWidget());
    }
};

QTEST_MAIN(AboutDlgTest)
#include "AboutDlgTest.moc"
