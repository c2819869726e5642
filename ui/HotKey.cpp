#include "ui/HotKey.h"

#include "ui/PortalShortcut.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr xcb_keysym_t kKeysymLowerJ = 0x006a;
constexpr xcb_keysym_t kKeysymUpperJ = 0x004a;
constexpr xcb_keysym_t kKeysymSuperL = 0xffeb;
constexpr xcb_keysym_t kKeysymSuperR = 0xffec;
constexpr xcb_keysym_t kKeysymNumLock = 0xff7f;

// Replies and errors from xcb are allocated with malloc and belong to the caller, hence free as
// the deleter.
template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

// A Wayland session lets no program grab a key; one that runs on its X11
// compatibility server would hear the key only while one of its own windows
// has the focus.
bool IsWaylandSession()
{
    // The platform name alone is not enough: a program running through the X11 compatibility
    // server reports xcb, and then only the session type tells.
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
           QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// Null without an application object or when Qt runs on a platform other than X11; callers take
// that as no way to grab a key.
xcb_connection_t* X11Connection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The keyboard's keycode-to-keysym table, asked of the server once.
class KeyboardMap {
public:
    // m_first must stay declared before m_reply, whose initializer uses it. The count includes
    // both ends: keycodes 8 to 255 are 248 codes.
    explicit KeyboardMap(xcb_connection_t* connection)
        : m_first(xcb_get_setup(connection)->min_keycode),
          m_reply(xcb_get_keyboard_mapping_reply(
                      connection,
                      xcb_get_keyboard_mapping(connection, m_first,
                                               xcb_get_setup(connection)->max_keycode - m_first + 1),
                      nullptr),
                  &std::free)
    {
    }

    // The first keycode that produces `symbol`, or 0.
    xcb_keycode_t KeycodeOf(xcb_keysym_t symbol) const
    {
        if (!m_reply)
            return 0;
        const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(m_reply.get());
        const int perCode = m_reply->keysyms_per_keycode;
        const int count = xcb_get_keyboard_mapping_keysyms_length(m_reply.get());
        // The table is flat, with perCode keysyms for each keycode. With 7 per code and a first
        // keycode of 8, index 213 lies in row 30 and so belongs to keycode 38. The test of perCode
        // also guards the division.
        for (int i = 0; perCode > 0 && i < count; ++i)
            if (symbols[i] == symbol)
                return static_cast<xcb_keycode_t>(m_first + i / perCode);
        return 0;
    }

private:
    xcb_keycode_t m_first;
    XcbReply<xcb_get_keyboard_mapping_reply_t> m_reply;
};

// The modifier bit (Mod1..Mod5, Lock...) whose keys include `keycode`, or 0.
std::uint16_t ModifierMaskOf(xcb_connection_t* connection, xcb_keycode_t keycode)
{
    // Unused slots in the server's modifier table hold 0, so a key that was not found would match
    // one of them.
    if (keycode == 0)
        return 0;
    XcbReply<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr), &std::free);
    if (!reply)
        return 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int perModifier = reply->keycodes_per_modifier;
    // The rows come in the order of the mask bits: Shift, Lock, Control, then Mod1 to Mod5. A key
    // found in row 6 gives 1 << 6 = 0x40, which is Mod4.
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < perModifier; ++i)
            if (codes[modifier * perModifier + i] == keycode)
                return static_cast<std::uint16_t>(1u << modifier);
    return 0;
}

} // namespace

CHotKey::CHotKey(QObject* parent) : QObject(parent)
{
    if (!IsWaylandSession() && Register())
        qGuiApp->installNativeEventFilter(this);
    else if (IsWaylandSession() || !X11Connection())
        UsePortal();
}

bool CHotKey::IsRegistered() const
{
    return !m_grabs.empty() || (m_portal && m_portal->IsBound());
}

void CHotKey::UsePortal()
{
    m_portal = new CPortalShortcut(QDBusConnection::sessionBus(), this);
    connect(m_portal, &CPortalShortcut::activated, this, &CHotKey::activated);
    m_portal->Bind();
}

CHotKey::~CHotKey()
{
    Unregister();
}

bool CHotKey::Register()
{
    xcb_connection_t* connection = X11Connection();
    if (!connection)
        return false;

    const KeyboardMap keyboard(connection);
    m_keycode = keyboard.KeycodeOf(kKeysymLowerJ);
    if (m_keycode == 0)
        m_keycode = keyboard.KeycodeOf(kKeysymUpperJ);
    if (m_keycode == 0)
        return false;

    // Super is Mod4 on nearly every keyboard map; ask the server which bit
    // the Super keys really set, and which one Num Lock sets.
    m_superMask = ModifierMaskOf(connection, keyboard.KeycodeOf(kKeysymSuperL));
    if (m_superMask == 0)
        m_superMask = ModifierMaskOf(connection, keyboard.KeycodeOf(kKeysymSuperR));
    if (m_superMask == 0 || m_superMask == XCB_MOD_MASK_SHIFT || m_superMask == XCB_MOD_MASK_CONTROL)
        m_superMask = XCB_MOD_MASK_4;
    std::uint16_t numLock = ModifierMaskOf(connection, keyboard.KeycodeOf(kKeysymNumLock));
    if (numLock == 0 || numLock == m_superMask)
        numLock = XCB_MOD_MASK_2;
    m_lockMasks = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLock);

    const std::uint16_t variants[] = {
        0, XCB_MOD_MASK_LOCK, numLock, static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLock)};
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem;
         xcb_screen_next(&screens)) {
        const xcb_window_t root = screens.data->root;
        for (const std::uint16_t variant : variants) {
            const auto modifiers = static_cast<std::uint16_t>(m_superMask | variant);
            const xcb_void_cookie_t cookie = xcb_grab_key_checked(
                connection, 0, root, modifiers, m_keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            XcbReply<xcb_generic_error_t> error(xcb_request_check(connection, cookie), &std::free);
            if (error) {
                // Another program holds the key (BadAccess): leave it to them.
                if (variant == 0) {
                    Unregister();
                    return false;
                }
                continue;
            }
            m_grabs.push_back({root, modifiers});
        }
    }
    return !m_grabs.empty();
}

void CHotKey::Unregister()
{
    if (m_grabs.empty())
        return;
    if (qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
    if (xcb_connection_t* connection = X11Connection()) {
        for (const Grab& grab : m_grabs)
            xcb_ungrab_key(connection, m_keycode, grab.root, grab.modifiers);
        xcb_flush(connection);
    }
    m_grabs.clear();
}

bool CHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto* press = static_cast<const xcb_key_press_event_t*>(message);
    // Only the eight modifier bits count; the lock keys and mouse buttons
    // may be in any state.
    const auto held = static_cast<std::uint16_t>(press->state & 0xff & ~m_lockMasks);
    if (press->detail != m_keycode || held != m_superMask)
        return false;
    // Told once this event is through: Qt still takes the key press's time
    // from it, and the window manager lets a window raised by the user's own
    // key press come to the front.
    QMetaObject::invokeMethod(this, &CHotKey::activated, Qt::QueuedConnection);
    return false;
}
