/*
 * Checks CSystemTray through its menu, its request signals, the cut of long balloon texts and the
 * way a balloon takes out. Two tests play the notification service on the session bus, with a
 * recorder that keeps what ShowBalloon sent so that it can be read back field by field.
 * RecordingTray catches the other way out, the tray message, so a test can tell which one was
 * taken. Both tests give up the service's name as they finish, because the fallback test needs a
 * bus on which nobody owns it.
 */
#include "ui/tray/SystemTray.h"

#include "support/NotificationRecorder.h"

#include <QAction>
#include <QDBusConnection>
#include <QSignalSpy>
#include <QtTest>

namespace {

// Shows the fallback message nowhere, only keeps it.
class RecordingTray : public CSystemTray {
public:
    // In order of arrival; empty means that no balloon has gone to the tray.
    QStringList trayMessages;

protected:
    void ShowTrayMessage(const QString& text) override { trayMessages << text; }
};

QSystemTrayIcon* IconOf(CSystemTray& tray)
{
    // Works only while the icon is a QObject descendant of the tray; otherwise this is null, and
    // the callers use it unchecked. It must exist from construction on, as one test gets here
    // without AddTrayIcon.
    return tray.findChild<QSystemTrayIcon*>();
}

// 95 characters with the line break, well under the limit of 255, so it must come through whole.
const QString kStarted = QStringLiteral(
    "Lumidex started indexing your files.\nThis may take several minutes depending on your disk size.");

} // namespace

// Runs on a private session bus of its own (see CMakeLists.txt).
class SystemTrayTest : public QObject {
    Q_OBJECT

private slots:
    void MenuHasOpenInBoldOptionsAboutAndExit()
    {
        CSystemTray tray;
        tray.AddTrayIcon(QIcon());
        QStringList texts;
        for (const QAction* action : tray.Menu()->actions())
            texts << action->text();
        // Comparing the whole list also fixes the order, and a separator would fail it by adding
        // an empty text.
        QCOMPARE(texts, QStringList({"Open", "Options…", "About", "Exit"}));
        QCOMPARE(tray.Menu()->defaultAction(), tray.OpenAction());
        QVERIFY(tray.OpenAction()->font().bold());
        QVERIFY(!tray.AboutAction()->font().bold());
        QCOMPARE(IconOf(tray)->toolTip(), QStringLiteral("Lumidex"));
        QCOMPARE(IconOf(tray)->contextMenu(), tray.Menu());
    }

    void MenuItemsAndDoubleClickReachTheWindow()
    {
        CSystemTray tray;
        QSignalSpy open(&tray, &CSystemTray::openRequested);
        QSignalSpy options(&tray, &CSystemTray::optionsRequested);
        QSignalSpy about(&tray, &CSystemTray::aboutRequested);
        QSignalSpy exit(&tray, &CSystemTray::exitRequested);

        for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick})
            emit IconOf(tray)->activated(reason);
        // Counts can't be negative, so a sum of 0 means that each signal stayed silent.
        QCOMPARE(open.count() + options.count() + about.count() + exit.count(), 0);

        emit IconOf(tray)->activated(QSystemTrayIcon::DoubleClick);
        QCOMPARE(open.count(), 1);

        tray.OpenAction()->trigger();
        tray.OptionsAction()->trigger();
        tray.AboutAction()->trigger();
        tray.ExitAction()->trigger();
        // The spies keep counting: one from the double click above, one from Open.
        QCOMPARE(open.count(), 2);
        QCOMPARE(options.count(), 1);
        QCOMPARE(about.count(), 1);
        QCOMPARE(exit.count(), 1);
    }

    void BalloonTextIsCutAt255Characters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        const QString emoji = QString::fromUtf8("\xF0\x9F\x94\x8D"); // two UTF-16 units
        QTest::newRow("short") << kStarted << kStarted;
        QTest::newRow("exactly 255") << QString(255, 'a') << QString(255, 'a');
        QTest::newRow("256") << QString(256, 'a') << QString(255, 'a');
        // The pair would fill units 255 and 256. Half a pair is no character, so both units go and
        // 254 remain.
        QTest::newRow("pair across the cut") << QString(254, 'a') + emoji + "tail" << QString(254, 'a');
        // 253 + 2 = 255: the pair just fits and only the tail is lost.
        QTest::newRow("pair before the cut") << QString(253, 'a') + emoji + "tail" << QString(253, 'a') + emoji;
    }
    void BalloonTextIsCutAt255Characters()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(CSystemTray::BalloonText(text), shown);
    }

    void BalloonIsADesktopNotification()
    {
        QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notifications");
        NotificationRecorder recorder;
        // The object comes before the name: once the name is owned, calls can arrive and must find
        // it.
        QVERIFY(service.registerObject("/org/freedesktop/Notifications", &recorder, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService("org.freedesktop.Notifications"));

        RecordingTray tray;
        tray.ShowBalloon(kStarted);
        tray.ShowBalloon(QString(300, 'x')); // sent once the first one's id is known
        tray.ShowBalloon(QStringLiteral("third"));
        // The wait runs the event loop, which the bus calls and their answers need.
        QTRY_COMPARE(recorder.notifications.size(), 3);

        const auto& first = recorder.notifications[0];
        QCOMPARE(first.appName, QStringLiteral("Lumidex"));
        QCOMPARE(first.summary, QStringLiteral("Lumidex"));
        QCOMPARE(first.body, kStarted);
        QCOMPARE(first.icon, QStringLiteral("dialog-information"));
        QCOMPARE(first.timeout, 10000);
        QCOMPARE(first.replacesId, 0u);
        QCOMPARE(first.hints.value("desktop-entry").toString(), QStringLiteral("com.zelsoftware.Lumidex"));
        // An image would take the information icon's place.
        QVERIFY(!first.hints.contains("image-data"));
        QVERIFY(!first.hints.contains("image-path"));

        const auto& second = recorder.notifications[1];
        QCOMPARE(second.body, QString(255, 'x'));
        // The id answered to the first balloon, so the second takes its place on screen instead of
        // piling up.
        QCOMPARE(second.replacesId, 101u);
        QCOMPARE(recorder.notifications[2].body, QStringLiteral("third"));
        // Still 101, since a replacement keeps the id of what it replaced.
        QCOMPARE(recorder.notifications[2].replacesId, 101u);

        // Each notification is sent once the one before has its answer: once
        // a fourth has arrived, the third's answer has been heard too.
        tray.ShowBalloon(QStringLiteral("fourth"));
        QTRY_COMPARE(recorder.notifications.size(), 4);
        QVERIFY(tray.trayMessages.isEmpty());

        service.unregisterService("org.freedesktop.Notifications");
        // Frees the connection's name too; connectToBus would otherwise hand the next test this
        // same connection.
        QDBusConnection::disconnectFromBus("notifications");
    }

    void BalloonFallsBackToTheTrayWithoutNotificationService()
    {
        RecordingTray tray;
        tray.ShowBalloon(kStarted);
        QTRY_COMPARE(tray.trayMessages, QStringList{kStarted});
    }

    // With notifications turned off in the options, nothing is shown, in a
    // notification or in the tray; turned on again, the next one is.
    void NoBalloonWhenNotificationsAreOff()
    {
        QDBusConnection service = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "notifications");
        NotificationRecorder recorder;
        QVERIFY(service.registerObject("/org/freedesktop/Notifications", &recorder, QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService("org.freedesktop.Notifications"));
        RecordingTray tray;
        tray.SetNotificationsShown(false);
        tray.ShowBalloon(QStringLiteral("unseen"));
        tray.SetNotificationsShown(true);
        tray.ShowBalloon(QStringLiteral("seen"));
        QTRY_COMPARE(recorder.notifications.size(), 1);
        // Had "unseen" been sent or merely held back, it would stand here, ahead of "seen".
        QCOMPARE(recorder.notifications[0].body, QStringLiteral("seen"));
        QVERIFY(tray.trayMessages.isEmpty());
        service.unregisterService("org.freedesktop.Notifications");
        QDBusConnection::disconnectFromBus("notifications");
    }
};

QTEST_MAIN(SystemTrayTest)
#include "SystemTrayTest.moc"
