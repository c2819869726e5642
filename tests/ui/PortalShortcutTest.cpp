/*
 * Checks how CHotKey obtains its key from the desktop portal, with a fake portal on the session
 * bus. CHotKey and its child CPortalShortcut call CreateSession and BindShortcuts on
 * FakeShortcutsPortal, which records what it is asked and answers by signal; the tests wait for
 * CPortalShortcut::finished and then compare both sides. Both ends live in this process but use
 * separate bus connections, so the messages really cross the bus. StartPortal must come before the
 * hot key is constructed, because it starts asking on its own from then on.
 */
#include "FixtureIndex.h"
#include "support/TempFolder.h"
#include "ui/MainDlg.h"
#include "ui/tray/HotKey.h"
#include "ui/tray/PortalShortcut.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <sys/stat.h>

// One element of the array BindShortcuts receives: on the bus, a structure of a string and a map
// of variants.
struct FakeShortcut {
    QString id;
    QVariantMap properties;
};
// Needed to put the type into a QVariant and to register it with QtDBus.
Q_DECLARE_METATYPE(FakeShortcut)

QDBusArgument& operator<<(QDBusArgument& argument, const FakeShortcut& shortcut)
{
    argument.beginStructure();
    // The order of the fields makes the signature on the bus, so the reading operator has to take
    // them in this same order.
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, FakeShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

// Stands in for the desktop portal's global shortcuts on the test's own bus:
// it answers each request with a Response signal as the portal does, binds
// what it is asked for (or, when told, refuses as a user would), and presses
// a shortcut when the test says so.
class FakeShortcutsPortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.GlobalShortcuts")
    Q_PROPERTY(uint version READ version)

public:
    explicit FakeShortcutsPortal(QDBusConnection bus) : m_bus(std::move(bus)) {}

    // Exported as a D-Bus property along with the slots, so a client can ask which version of the
    // interface is there.
    uint version() const { return 1; }
    // Has to be set before the bind request arrives; it does not affect CreateSession, which still
    // succeeds.
    bool refuse = false;
    // Holds the latest request only, since each BindShortcuts replaces it.
    QList<FakeShortcut> asked;
    QString session;

    // Sends the signal without checking session or id against what was bound, so a test can also
    // send presses the hot key has to ignore.
    void Press(const QString& sessionPath, const QString& id)
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.GlobalShortcuts"),
                                                         QStringLiteral("Activated"));
        signal << QVariant::fromValue(QDBusObjectPath(sessionPath)) << id << qulonglong(0) << QVariantMap();
        m_bus.send(signal);
    }

public slots:
    QDBusObjectPath CreateSession(const QVariantMap& options)
    {
        session = QStringLiteral("/org/freedesktop/portal/desktop/session/%1/%2")
                      .arg(Sender(), options.value("session_handle_token").toString());
        // The handle travels as a string here, not as an object path.
        return Respond(options, 0, {{QStringLiteral("session_handle"), session}});
    }

    QDBusObjectPath BindShortcuts(const QDBusObjectPath& sessionPath, const QList<FakeShortcut>& shortcuts,
                                  const QString&, const QVariantMap& options)
    {
        // Recorded before the decision, so a refused request can be inspected as well.
        asked = shortcuts;
        // Code 1 is the portal's answer for a request the user cancelled. A session other than the
        // latest one gets it too.
        if (sessionPath.path() != session || refuse)
            return Respond(options, 1, {});
        return Respond(options, 0, {{QStringLiteral("shortcuts"), QVariant::fromValue(asked)}});
    }

private:
    QString Sender() const
    {
        // message() is valid only while a D-Bus call is being handled, so this may be called from
        // the slots alone. A caller ":1.42" becomes "1_42", the form portal paths use.
        QString sender = message().service().mid(1);
        return sender.replace('.', '_');
    }

    // The signal leaves before the method's own reply, which is sent when the slot returns. A
    // client therefore has to work out the path from its own name and handle_token and listen
    // there before it calls.
    QDBusObjectPath Respond(const QVariantMap& options, uint response, const QVariantMap& results)
    {
        const QString path = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2")
                                 .arg(Sender(), options.value("handle_token").toString());
        QDBusMessage signal =
            QDBusMessage::createSignal(path, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"));
        signal << response << results;
        m_bus.send(signal);
        return QDBusObjectPath(path);
    }

    QDBusConnection m_bus;
};

// The hot key where no key may be grabbed (here offscreen, as on Wayland):
// it comes from the desktop portal when one offers global shortcuts.
class PortalShortcutTest : public QObject {
    Q_OBJECT

public:
    // Created on first use, which is in PrepareEnvironment before the application exists, and kept
    // until the process ends.
    static TempFolder& Scratch()
    {
        static TempFolder scratch;
        return scratch;
    }
    static void PrepareEnvironment()
    {
        // The scratch folder itself is the data folder, which is why the index goes to
        // "Lumidex/Lumidex.db" directly beneath it.
        setenv("XDG_DATA_HOME", Scratch().Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (Scratch() / "config").c_str(), 1);
        mkdir((Scratch() / "Lumidex").c_str(), 0700);
    }

private slots:
    void initTestCase()
    {
        // QtDBus can neither marshal these types nor offer a slot that takes them until they are
        // registered, so this precedes any StartPortal.
        qDBusRegisterMetaType<FakeShortcut>();
        qDBusRegisterMetaType<QList<FakeShortcut>>();
        QVERIFY(WriteFixtureIndex(Scratch() / "Lumidex/Lumidex.db"));
        // The fake claims the portal's well-known name, which on a desktop's own bus a real portal
        // would usually hold already.
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "the test needs a session bus of its own");
    }

    void withoutAPortalThereIsNoHotKey()
    {
        CHotKey hotKey;
        QVERIFY(!hotKey.IsRegistered());
        auto* portal = hotKey.findChild<CPortalShortcut*>();
        QVERIFY(portal);
        // Attaching the spy after construction is early enough, because the outcome arrives
        // through the event loop.
        QSignalSpy finished(portal, &CPortalShortcut::finished);
        QVERIFY(finished.wait());
        QCOMPARE(finished.front().front().toBool(), false);
        QVERIFY(!hotKey.IsRegistered());
    }

    void thePortalBindsSuperJAndItsPressShowsTheWindow()
    {
        StartPortal();
        CMainDlg window;
        window.show();
        CHotKey* hotKey = window.HotKey();
        QSignalSpy finished(hotKey->findChild<CPortalShortcut*>(), &CPortalShortcut::finished);
        QVERIFY(finished.wait());
        QCOMPARE(finished.front().front().toBool(), true);
        QVERIFY(hotKey->IsRegistered());
        QCOMPARE(m_portal->asked.size(), 1);
        QCOMPARE(m_portal->asked.front().id, QStringLiteral("show"));
        // The default Meta+J in the portal's notation: the modifier is called LOGO and the letter
        // is in lower case.
        QCOMPARE(m_portal->asked.front().properties.value("preferred_trigger").toString(), QStringLiteral("LOGO+j"));
        QVERIFY(!m_portal->asked.front().properties.value("description").toString().isEmpty());

        // A way back exists: Escape hides the window, the shortcut brings it back.
        window.OnCancel();
        QVERIFY(!window.isVisible());
        QSignalSpy activated(hotKey, &CHotKey::activated);
        // Two presses to be ignored, one with the right id in a foreign session and one with a
        // foreign id in the right session, followed by the one that counts.
        m_portal->Press(QStringLiteral("/some/other/session"), QStringLiteral("show"));
        m_portal->Press(m_portal->session, QStringLiteral("another"));
        m_portal->Press(m_portal->session, QStringLiteral("show"));
        QTRY_COMPARE(activated.size(), 1);
        QTRY_VERIFY(window.isVisible());
        // Signals from one sender arrive in order: once a second press is
        // heard, the two others would have been heard before it.
        m_portal->Press(m_portal->session, QStringLiteral("show"));
        QTRY_COMPARE(activated.size(), 2);
        StopPortal();
    }

    // Another key from the options is handed to the portal at once, in its
    // notation; the desktop decides.
    void anotherKeyIsAskedOfThePortalAgain()
    {
        StartPortal();
        CHotKey hotKey;
        auto* portal = hotKey.findChild<CPortalShortcut*>();
        QSignalSpy finished(portal, &CPortalShortcut::finished);
        QVERIFY(finished.wait());
        // True means the key was handed on; whether it was granted shows only in the second
        // finished signal.
        QVERIFY(hotKey.SetKey(QKeySequence(QStringLiteral("Ctrl+Alt+Shift+F5"))));
        QVERIFY(finished.wait());
        QCOMPARE(m_portal->asked.front().properties.value("preferred_trigger").toString(),
                 QStringLiteral("CTRL+ALT+SHIFT+F5"));
        QVERIFY(hotKey.IsRegistered());
        // The conversion needs no portal. Named keys such as Space turn to lower case, while
        // digits and F5 stay as they are.
        QCOMPARE(CHotKey::PortalTrigger(QKeySequence(QStringLiteral("Meta+Space"))), QStringLiteral("LOGO+space"));
        QCOMPARE(CHotKey::PortalTrigger(QKeySequence(QStringLiteral("Ctrl+1"))), QStringLiteral("CTRL+1"));
        StopPortal();
    }

    void aRefusedShortcutLeavesNoHotKey()
    {
        StartPortal();
        m_portal->refuse = true;
        CHotKey hotKey;
        QSignalSpy finished(hotKey.findChild<CPortalShortcut*>(), &CPortalShortcut::finished);
        QVERIFY(finished.wait());
        QCOMPARE(finished.front().front().toBool(), false);
        QVERIFY(!hotKey.IsRegistered());
        StopPortal();
    }

private:
    void StartPortal()
    {
        // A named connection of its own gives the fake a bus name different from that of the
        // client on sessionBus().
        m_portalBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal")));
        m_portal = std::make_unique<FakeShortcutsPortal>(*m_portalBus);
        // The object is in place before the name is claimed, so whoever sees the service can
        // already call it.
        QVERIFY(m_portalBus->registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), m_portal.get(),
                                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        QVERIFY(m_portalBus->registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    void StopPortal()
    {
        // In reverse: the name is given up first, so callers no longer find a service whose object
        // is about to vanish. The connection's name is released last, because connectToBus would
        // hand back an existing connection of that name to the next StartPortal.
        m_portalBus->unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        m_portalBus->unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        m_portal.reset();
        m_portalBus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    }

    std::unique_ptr<QDBusConnection> m_portalBus;
    std::unique_ptr<FakeShortcutsPortal> m_portal;
};

// Written out in place of QTEST_MAIN, which would construct the application before the environment
// could be prepared.
int main(int argc, char* argv[])
{
    PortalShortcutTest::PrepareEnvironment();
    QApplication app(argc, argv);
    PortalShortcutTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "PortalShortcutTest.moc"
