#include "ui/HotKey.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr std::uint16_t kSuper = XCB_MOD_MASK_4;

bool IsX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

#define REQUIRE_X11()                                                                                              \
    do {                                                                                                           \
        if (!IsX11())                                                                                              \
            QSKIP("needs an X11 session");                                                                         \
    } while (false)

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
    ~OtherClient() { xcb_disconnect(m_connection); }

    // Grabs Super+J the way another program would; true when it got the key.
    bool GrabSuperJ()
    {
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        const xcb_keycode_t j = KeycodeOfJ();
        std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(
            xcb_request_check(m_connection, xcb_grab_key_checked(m_connection, 0, screen->root, kSuper, j,
                                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)),
            &std::free);
        return !error;
    }

private:
    xcb_keycode_t KeycodeOfJ()
    {
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> map(
            xcb_get_keyboard_mapping_reply(
                m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, count), nullptr),
            &std::free);
        const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(map.get());
        for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(map.get()); ++i)
            if (symbols[i] == 'j')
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
        PressKeys({"super+j"});
        QTRY_COMPARE(activated.count(), 1);
        PressKeys({"j", "ctrl+j", "super+k"});
        // The server sends events in order: once Super+J is heard again, the
        // keys before it would have been heard already.
        PressKeys({"super+j"});
        QTRY_COMPARE(activated.count(), 2);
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

    void ReleasedWhenGone()
    {
        REQUIRE_X11();
        {
            CHotKey hotKey;
            QVERIFY(hotKey.IsRegistered());
            OtherClient other;
            QVERIFY(!other.GrabSuperJ());
        }
        OtherClient other;
        QVERIFY(other.GrabSuperJ());
    }
};

QTEST_MAIN(HotKeyTest)
#include "HotKeyTest.moc"
