/*
 * Checks the global hot key from outside: xdotool presses keys on a real X server, a QSignalSpy
 * counts the activated signals, and a second xcb connection tries to grab the same key to learn
 * whether it is held or free. An X grab belongs to one connection and ends with it, so the scope
 * and the order of construction of each OtherClient and CHotKey decide who owns a key at each
 * step. The tests that need grabs skip themselves off xcb, and the first one skips itself on xcb.
 * One test takes the same path through the main window and its Options dialog, down to the stored
 * settings.
 */
#include "support/TempFolder.h"
#include "ui/MainDlg.h"
#include "ui/OptionsDlg.h"
#include "ui/Settings.h"
#include "ui/tray/HotKey.h"

#include <QGuiApplication>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QTabWidget>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

// On the usual X keymap Super is Mod4 and Alt is Mod1. Qt calls Super "Meta", so the Meta+J in the
// checks below is the same key as this mask with 'j'.
constexpr std::uint16_t kSuper = XCB_MOD_MASK_4;
constexpr std::uint16_t kCtrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;

bool IsX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// A macro and not a function, because QSKIP returns from the function it stands in: inside a
// helper it would leave the helper only, and the test would go on.
#define REQUIRE_X11()                                                                                              \
    do {                                                                                                           \
        if (!IsX11())                                                                                              \
            QSKIP("needs an X11 session");                                                                         \
    } while (false)

// Blocks until xdotool has sent the keys, in list order. A failed QCOMPARE marks the test as
// failed but returns from here only, so the caller still runs its next lines.
void PressKeys(const QStringList& keys)
{
    QStringList arguments{"key"};
    arguments << keys;
    QCOMPARE(QProcess::execute("xdotool", arguments), 0);
}

// Another program on the same display, with a connection of its own.
class OtherClient {
public:
    OtherClient() : m_connection(xcb_connect(nullptr, nullptr)) {}
    // Closing the connection makes the server drop its grabs, so a key taken here is held just as
    // long as the object lives.
    ~OtherClient() { xcb_disconnect(m_connection); }

    // Grabs Super+J the way another program would; true when it got the key.
    bool GrabSuperJ() { return Grab(kSuper, 'j'); }
    // Grabs the key of the letter `letter` with `modifiers`.
    bool Grab(std::uint16_t modifiers, char letter)
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_keycode_t key = KeycodeOf(letter);
        // The checked request and xcb_request_check wait for the server's verdict, so on return
        // the grab is either in force or refused. No error means it was granted; a combination
        // held by another client gives an error, which the caller must free.
        std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
            xcb_request_check(m_connection, xcb_grab_key_checked(m_connection, 0, screen->root, modifiers, key,
                                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
            &std::free);
        return !error;
    }

private:
    xcb_keycode_t KeycodeOf(char letter)
    {
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        // Both ends of the keycode range count, hence the 1: codes 8 to 255 make 248.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> map(
            xcb_get_keyboard_mapping_reply(
                m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, count), nullptr),
            &std::free);
        const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(map.get());
        // The reply is one flat list with keysyms_per_keycode entries for each keycode, so the
        // division gives the key's offset. With 7 symbols a key and a lowest code of 8, index 210
        // is key 8 + 30 = 38. Keysyms of Latin letters equal their character codes, so a plain
        // char can be compared.
        for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(map.get()); ++i)
            if (symbols[i] == static_cast<xcb_keysym_t>(letter))
                return static_cast<xcb_keycode_t>(setup->min_keycode + i / map->keysyms_per_keycode);
        return 0;
    }

    xcb_connection_t* m_connection;
};

} // namespace

// Runs twice: on a private X server (xcb), where the key is grabbed and
// pressed for real, and offscreen, where no global key exists.
class HotKeyTest : public QObject {
    Q_OBJECT

private slots:
    void AbsentWithoutX11()
    {
        if (IsX11())
            QSKIP("runs offscreen");
        CHotKey hotKey;
        QVERIFY(!hotKey.IsRegistered());
    }

    void SuperJFiresWhateverTheLockKeys_data()
    {
        // A lock key toggles, so the same press that turns it on before the test turns it off
        // after it. The rows take both locks to be off at the start.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("plain") << QStringList() << QStringList();
        QTest::newRow("Caps Lock on") << QStringList{"Caps_Lock"} << QStringList{"Caps_Lock"};
        QTest::newRow("Num Lock on") << QStringList{"Num_Lock"} << QStringList{"Num_Lock"};
        QTest::newRow("both on") << QStringList{"Caps_Lock", "Num_Lock"} << QStringList{"Caps_Lock", "Num_Lock"};
    }
    void SuperJFiresWhateverTheLockKeys()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        REQUIRE_X11();
        CHotKey hotKey;
        QVERIFY(hotKey.IsRegistered());
        QSignalSpy activated(&hotKey, &CHotKey::activated);

        if (!before.isEmpty())
            PressKeys(before);
        // Lock keys back as they were, even when the test fails.
        const auto restore = qScopeGuard([&] {
            if (!after.isEmpty())
                QProcess::execute("xdotool", QStringList{"key"} + after);
        });
        // X matches a grab's modifiers exactly, and a lock that is on adds its own bit to them. A
        // grab of Super+J alone would stay silent in the lock rows.
        PressKeys({"super+j"});
        QTRY_COMPARE(activated.count(), 1);
        // Near misses: the letter without Super, with another modifier, and Super with another
        // letter.
        PressKeys({"j", "ctrl+j", "super+k"});
        // The server sends events in order: once Super+J is heard again, the
        // keys before it would have been heard already.
        PressKeys({"super+j"});
        QTRY_COMPARE(activated.count(), 2);
        // Had a near miss fired, the count could pass through 2 before the last press was read.
        // Delivering what is left and comparing again catches a third signal.
        QCoreApplication::processEvents();
        QCOMPARE(activated.count(), 2);
    }

    void AbsentWhenAnotherProgramHoldsTheKey()
    {
        REQUIRE_X11();
        OtherClient other;
        QVERIFY(other.GrabSuperJ());
        CHotKey hotKey;
        QVERIFY(!hotKey.IsRegistered());
    }

    // Another key in place of the first: grabbed at once and answering, the
    // old one released for other programs; no key holds nothing.
    void ANewKeyIsGrabbedAndTheOldReleased()
    {
        REQUIRE_X11();
        CHotKey hotKey;
        QSignalSpy activated(&hotKey, &CHotKey::activated);
        const Status taken = hotKey.SetKey(QKeySequence(QStringLiteral("Ctrl+Alt+K")));
        QVERIFY2(taken, taken.Reason().c_str());
        QVERIFY(hotKey.IsRegistered());
        {
            // The block ends this client's grab of Super+J before the presses below; otherwise it
            // would take that press itself and hide a hot key that still answered to it.
            OtherClient other;
            QVERIFY(other.GrabSuperJ());
            QVERIFY(!other.Grab(kCtrlAlt, 'k'));
        }
        PressKeys({"super+j", "ctrl+alt+k"});
        // Two presses but one signal: the old key no longer counts, the new one does.
        QTRY_COMPARE(activated.count(), 1);

        QVERIFY(hotKey.SetKey(QKeySequence()));
        QVERIFY(!hotKey.IsRegistered());
        OtherClient other;
        QVERIFY(other.Grab(kCtrlAlt, 'k'));
    }

    void AKeyAnotherProgramHoldsIsRefusedAndTheOldOneKept()
    {
        REQUIRE_X11();
        OtherClient other;
        QVERIFY(other.Grab(kCtrlAlt, 'k'));
        CHotKey hotKey;
        const Status taken = hotKey.SetKey(QKeySequence(QStringLiteral("Ctrl+Alt+K")));
        QVERIFY(!taken);
        QCOMPARE(taken.Code(), ErrorCode::Busy);
        QCOMPARE(QString::fromStdString(taken.Reason()), QStringLiteral("Another program uses Ctrl+Alt+K."));
        QCOMPARE(hotKey.Key(), QKeySequence(QStringLiteral("Meta+J")));
        QVERIFY(hotKey.IsRegistered());
        // The temporary client lives to the end of the statement, so its attempt leaves nothing
        // held for the press that follows.
        QVERIFY(!OtherClient().GrabSuperJ());
        QSignalSpy activated(&hotKey, &CHotKey::activated);
        PressKeys({"super+j"});
        QTRY_COMPARE(activated.count(), 1);
    }

    // Through the Options dialog: a key another program holds is told in the
    // dialog, which shows the old key again, and the old key stays in force
    // and in the file; a free key is taken at once and the old one released.
    void TheOptionsDialogTellsOfAKeyAnotherProgramHolds()
    {
        REQUIRE_X11();
        TempFolder dir;
        // Both variables must be set before the window is built, so that it finds its data and
        // settings in the temporary folder.
        const ScopedEnv data("XDG_DATA_HOME", (dir / "data").c_str());
        const ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").c_str());
        dir.WriteFile("tree/a.txt");
        // The first index check is an hour away, so no scheduled run starts during the test.
        CMainDlg window([tree = dir / "tree"] { return FixedRootList({tree}); },
                        IndexSchedule(&IndexSchedule::Now, {std::chrono::hours(1), std::chrono::hours(1)}));
        OptionsDlg dialog(window.CurrentOptions(), false,
                          [&](const Options& wanted, bool startAtLogin, QWidget* asking) {
                              return window.ApplyOptions(wanted, startAtLogin, asking);
                          });
        OtherClient other;
        QVERIFY(other.Grab(kCtrlAlt, 'k'));
        dialog.HotKey()->setKeySequence(QKeySequence(QStringLiteral("Ctrl+Alt+K")));
        QVERIFY(!dialog.Apply());
        // The test does not show the dialog, so isVisible() would be false either way; isHidden()
        // tells whether the label itself was hidden.
        QVERIFY(!dialog.HotKeyProblem()->isHidden());
        QCOMPARE(dialog.HotKeyProblem()->text(),
                 QStringLiteral("Another program uses Ctrl+Alt+K. The hot key stays Meta+J."));
        QCOMPARE(dialog.HotKey()->keySequence(), QKeySequence(QStringLiteral("Meta+J")));
        QCOMPARE(dialog.Tabs()->currentIndex(), 2);
        QCOMPARE(window.CurrentOptions().hotKey, QStringLiteral("Meta+J"));
        // A new Settings object reads what was stored, apart from what the window remembers.
        QCOMPARE(Settings().Load().hotKey, QStringLiteral("Meta+J"));

        dialog.HotKey()->setKeySequence(QKeySequence(QStringLiteral("Ctrl+Alt+L")));
        QVERIFY(dialog.Apply());
        QVERIFY(dialog.HotKeyProblem()->isHidden());
        QCOMPARE(window.HotKey()->Key(), QKeySequence(QStringLiteral("Ctrl+Alt+L")));
        QCOMPARE(Settings().Load().hotKey, QStringLiteral("Ctrl+Alt+L"));
        QVERIFY(!OtherClient().Grab(kCtrlAlt, 'l'));
        QVERIFY(OtherClient().GrabSuperJ());
    }

    void ReleasedWhenGone()
    {
        REQUIRE_X11();
        {
            // The inner client goes before the hot key, in reverse order of construction, and by
            // the end of the block both connections have let go.
            CHotKey hotKey;
            QVERIFY(hotKey.IsRegistered());
            OtherClient other;
            QVERIFY(!other.GrabSuperJ());
        }
        OtherClient other;
        QVERIFY(other.GrabSuperJ());
    }
};

// Makes the application object and runs the slots. The .moc include after it is needed because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(HotKeyTest)
#include "HotKeyTest.moc"
