/*
 * Holds one global key combination and emits activated() when it is pressed, either through
 * passive grabs on the X11 root windows or through a CPortalShortcut. The constructor picks the
 * way, and a set m_portal steers SetKey from then on. On X11, Register turns the key into a
 * keycode and modifier bits and records its grabs in a Grabbed; nativeEventFilter then compares
 * key presses with the one in m_grabbed. The keycode and the modifier bits are looked up on the
 * server, since they depend on the keyboard map.
 */
#include "ui/tray/HotKey.h"

#include "ui/tray/PortalShortcut.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

constexpr xcb_keysym_t kKeysymSuperL = 0xffeb;
constexpr xcb_keysym_t kKeysymSuperR = 0xffec;
constexpr xcb_keysym_t kKeysymAltL = 0xffe9;
constexpr xcb_keysym_t kKeysymNumLock = 0xff7f;

// xcb returns replies and errors in malloc'ed memory that the caller must free.
template <typename T>
using XcbReply = std::unique_ptr<T, decltype(&std::free)>;

// A Wayland session lets no program grab a key; one that runs on its X11
// compatibility server would hear the key only while one of its own windows
// has the focus.
bool IsWaylandSession()
{
    // Either sign is enough: with Qt's xcb plugin in a Wayland session, platformName() says "xcb"
    // and only the environment tells.
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
           QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

xcb_connection_t* X11Connection()
{
    // Null without an application object or when Qt does not run on X11. The connection belongs to
    // Qt and must not be closed here.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// A key as X11 names it (a keysym) and as the portal's shortcuts do.
struct KeyName {
    xcb_keysym_t keysym = 0;
    QString portal;
};

// A key found in no range and not in the table gives keysym 0 and an empty portal name, which
// Register and PortalTrigger each take as "no such key".
KeyName NameOf(Qt::Key key)
{
    // Qt numbers letters by their capitals, while both names want the small letter: Key_C is 2
    // past Key_A and gives 'c', 0x63.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const char lower = static_cast<char>('a' + (key - Qt::Key_A));
        return {static_cast<xcb_keysym_t>(lower), QString(QLatin1Char(lower))};
    }
    // Qt's digit keys, ASCII and the keysyms share the values 0x30 to 0x39, so no offset is
    // needed.
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return {static_cast<xcb_keysym_t>(key), QString(QLatin1Char(static_cast<char>(key)))};
    // The function keysyms run on from F1's 0xffbe: F5 gives 0xffbe + 4 = 0xffc2 and "F5".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return {static_cast<xcb_keysym_t>(0xffbe + (key - Qt::Key_F1)), QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1)};
    static const struct {
        Qt::Key key;
        xcb_keysym_t keysym;
        const char* portal;
    } kOthers[] = {
        {Qt::Key_Space, 0x0020, "space"},        {Qt::Key_Return, 0xff0d, "Return"},
        {Qt::Key_Tab, 0xff09, "Tab"},            {Qt::Key_Escape, 0xff1b, "Escape"},
        {Qt::Key_Backspace, 0xff08, "BackSpace"}, {Qt::Key_Insert, 0xff63, "Insert"},
        {Qt::Key_Delete, 0xffff, "Delete"},      {Qt::Key_Home, 0xff50, "Home"},
        {Qt::Key_End, 0xff57, "End"},            {Qt::Key_PageUp, 0xff55, "Page_Up"},
        {Qt::Key_PageDown, 0xff56, "Page_Down"}, {Qt::Key_Left, 0xff51, "Left"},
        {Qt::Key_Up, 0xff52, "Up"},              {Qt::Key_Right, 0xff53, "Right"},
        {Qt::Key_Down, 0xff54, "Down"},          {Qt::Key_Print, 0xff61, "Print"},
        {Qt::Key_Pause, 0xff13, "Pause"},        {Qt::Key_Comma, 0x002c, "comma"},
        {Qt::Key_Period, 0x002e, "period"},      {Qt::Key_Slash, 0x002f, "slash"},
        {Qt::Key_Minus, 0x002d, "minus"},        {Qt::Key_Equal, 0x003d, "equal"},
        {Qt::Key_Semicolon, 0x003b, "semicolon"}, {Qt::Key_Apostrophe, 0x0027, "apostrophe"},
        {Qt::Key_BracketLeft, 0x005b, "bracketleft"}, {Qt::Key_BracketRight, 0x005d, "bracketright"},
        {Qt::Key_Backslash, 0x005c, "backslash"}, {Qt::Key_QuoteLeft, 0x0060, "grave"},
    };
    for (const auto& other : kOthers)
        if (other.key == key)
            return {other.keysym, QString::fromLatin1(other.portal)};
    return {};
}

// The keyboard's keycode-to-keysym table, asked of the server once.
class KeyboardMap {
public:
    // m_first must stay declared before m_reply, whose request uses it. Both ends of the range
    // count: keycodes 8 to 255 make 248.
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
        // The reply is one flat array, perCode keysyms for each keycode in turn. With 7 per code
        // and a first keycode of 8, entry 15 belongs to keycode 8 + 15 / 7 = 10. Every column is
        // searched, so a symbol reached only with Shift counts too; the test of perCode keeps the
        // division from zero.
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
    // Unused places in the modifier mapping hold 0, so looking for 0 would match one of them.
    if (keycode == 0)
        return 0;
    XcbReply<xcb_get_modifier_mapping_reply_t> reply(
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr), &std::free);
    if (!reply)
        return 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
    const int perModifier = reply->keycodes_per_modifier;
    // The rows stand for Shift, Lock, Control and Mod1 to Mod5, and the row number is the bit
    // number: a key in row 6 gives 1 << 6 = 0x40, Mod4.
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int i = 0; i < perModifier; ++i)
            if (codes[modifier * perModifier + i] == keycode)
                return static_cast<std::uint16_t>(1u << modifier);
    return 0;
}

// The bit a modifier key sets, asked of the server (Super is Mod4 and Alt
// Mod1 on nearly every keyboard map), or `fallback`.
std::uint16_t MaskOfKeys(xcb_connection_t* connection, const KeyboardMap& keyboard,
                         std::initializer_list<xcb_keysym_t> keys, std::uint16_t fallback)
{
    for (const xcb_keysym_t key : keys) {
        const std::uint16_t mask = ModifierMaskOf(connection, keyboard.KeycodeOf(key));
        // A key mapped to Shift or Control is passed over, or the hot key would answer to that
        // modifier instead of the one asked for.
        if (mask != 0 && mask != XCB_MOD_MASK_SHIFT && mask != XCB_MOD_MASK_CONTROL)
            return mask;
    }
    return fallback;
}

QString Text(const QKeySequence& key) { return key.toString(QKeySequence::NativeText); }

} // namespace

// Qt calls the Super key Meta.
CHotKey::CHotKey(QObject* parent) : CHotKey(QKeySequence(QStringLiteral("Meta+J")), parent) {}

CHotKey::CHotKey(const QKeySequence& key, QObject* parent) : QObject(parent), m_key(key)
{
    // The session is tested as well because the compatibility server also gives a connection.
    if (!IsWaylandSession() && X11Connection()) {
        // A failed grab is not reported here: m_key keeps the key asked for and IsRegistered()
        // tells the outcome.
        if (!m_key.isEmpty())
            (void)Register(m_key, m_grabbed);
    } else {
        UsePortal();
    }
}

CHotKey::~CHotKey()
{
    // If the application object is already gone there is no connection to ungrab on; the server
    // drops a client's grabs when its connection closes.
    Unregister(m_grabbed);
    if (m_filtering && qGuiApp)
        qGuiApp->removeNativeEventFilter(this);
}

bool CHotKey::IsRegistered() const
{
    // With the portal this can turn true only after its answer has come, later than the
    // constructor's return.
    return !m_grabbed.grabs.empty() || (m_portal && m_portal->IsBound());
}

QString CHotKey::PortalTrigger(const QKeySequence& key)
{
    if (key.count() != 1)
        return {};
    const QKeyCombination combination = key[0];
    const KeyName name = NameOf(combination.key());
    if (name.portal.isEmpty())
        return {};
    // The modifiers are added in a fixed order, so one combination has one spelling: Shift+Ctrl+F5
    // gives "CTRL+SHIFT+F5".
    QString trigger;
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    if (modifiers & Qt::ControlModifier)
        trigger += QStringLiteral("CTRL+");
    if (modifiers & Qt::AltModifier)
        trigger += QStringLiteral("ALT+");
    if (modifiers & Qt::ShiftModifier)
        trigger += QStringLiteral("SHIFT+");
    if (modifiers & Qt::MetaModifier)
        trigger += QStringLiteral("LOGO+");
    return trigger + name.portal;
}

void CHotKey::UsePortal()
{
    m_portal = new CPortalShortcut(QDBusConnection::sessionBus(), this);
    connect(m_portal, &CPortalShortcut::activated, this, &CHotKey::activated);
    // The portal object is made even for a key without a trigger, but nothing is asked of it;
    // SetKey binds when a usable key comes.
    if (const QString trigger = PortalTrigger(m_key); !trigger.isEmpty()) {
        m_portal->SetPreferredTrigger(trigger);
        m_portal->Bind();
    }
}

Status CHotKey::SetKey(const QKeySequence& key)
{
    if (key == m_key)
        return {};
    if (m_portal) {
        // The desktop asks the user, or takes it as it is.
        const QString trigger = PortalTrigger(key);
        if (!key.isEmpty() && trigger.isEmpty())
            return Error(tr("%1 is not a key a global shortcut can have.").arg(Text(key)).toStdString());
        // Must be read before m_key is replaced: Bind() is needed below when the old key had no
        // trigger.
        const bool first = PortalTrigger(m_key).isEmpty();
        m_key = key;
        m_portal->SetPreferredTrigger(trigger);
        if (first && !trigger.isEmpty())
            m_portal->Bind();
        return {};
    }
    if (!X11Connection()) {
        m_key = key;
        return {};
    }
    // Filled on the side, so that m_grabbed goes on describing the old key until the new one is
    // taken. An empty key skips Register and leaves this empty, which simply releases the old key.
    Grabbed grabbed;
    if (!key.isEmpty())
        if (Status taken = Register(key, grabbed); !taken)
            return taken;
    // Must come before the move, as it needs the old keycode and masks to ungrab.
    Unregister(m_grabbed);
    m_grabbed = std::move(grabbed);
    m_key = key;
    return {};
}

Status CHotKey::Register(const QKeySequence& key, Grabbed& grabbed)
{
    xcb_connection_t* connection = X11Connection();
    const KeyName name = key.count() == 1 ? NameOf(key[0].key()) : KeyName{};
    if (!connection || name.keysym == 0)
        return Error(tr("%1 is not a key a global shortcut can have.").arg(Text(key)).toStdString());

    const KeyboardMap keyboard(connection);
    grabbed.keycode = keyboard.KeycodeOf(name.keysym);
    // A map may list a letter key by its capital alone: 'j' (0x6a) is then looked up as 'J'
    // (0x4a).
    if (grabbed.keycode == 0 && name.keysym >= 'a' && name.keysym <= 'z')
        grabbed.keycode = keyboard.KeycodeOf(name.keysym - 'a' + 'A');
    if (grabbed.keycode == 0)
        return Error(tr("The keyboard has no key %1.").arg(Text(key)).toStdString());

    const Qt::KeyboardModifiers modifiers = key[0].keyboardModifiers();
    grabbed.modifiers = 0;
    if (modifiers & Qt::ShiftModifier)
        grabbed.modifiers |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Qt::ControlModifier)
        grabbed.modifiers |= XCB_MOD_MASK_CONTROL;
    // Shift and Control have fixed bits in X11; Alt and Super sit on whichever of Mod1 to Mod5 the
    // map gives them.
    if (modifiers & Qt::AltModifier)
        grabbed.modifiers |= MaskOfKeys(connection, keyboard, {kKeysymAltL}, XCB_MOD_MASK_1);
    if (modifiers & Qt::MetaModifier)
        grabbed.modifiers |= MaskOfKeys(connection, keyboard, {kKeysymSuperL, kKeysymSuperR}, XCB_MOD_MASK_4);
    // A Num Lock bit that is also one of the key's modifiers cannot be ignored: the filter would
    // strip it from the state, and the press would never match.
    std::uint16_t numLock = ModifierMaskOf(connection, keyboard.KeycodeOf(kKeysymNumLock));
    if (numLock == 0 || (numLock & grabbed.modifiers) != 0)
        numLock = XCB_MOD_MASK_2;
    grabbed.lockMasks = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLock);

    // A grab matches the modifier state exactly, so each state of the two lock keys needs its own.
    // With Super on Mod4 and Num Lock on Mod2, the masks are 0x40, 0x42, 0x50 and 0x52. The plain
    // one goes first, since its refusal ends the attempt.
    const std::uint16_t variants[] = {
        0, XCB_MOD_MASK_LOCK, numLock, static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLock)};
    for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection)); screens.rem;
         xcb_screen_next(&screens)) {
        const xcb_window_t root = screens.data->root;
        for (const std::uint16_t variant : variants) {
            const auto mask = static_cast<std::uint16_t>(grabbed.modifiers | variant);
            // The checked form lets xcb_request_check wait for the server's verdict here;
            // otherwise an error would turn up later in the event queue.
            const xcb_void_cookie_t cookie = xcb_grab_key_checked(connection, 0, root, mask, grabbed.keycode,
                                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
            XcbReply<xcb_generic_error_t> error(xcb_request_check(connection, cookie), &std::free);
            if (error) {
                // Another program holds the key (BadAccess): leave it to them.
                if (variant == 0) {
                    // Gives back what was grabbed on earlier screens.
                    Unregister(grabbed);
                    return Error(tr("Another program uses %1.").arg(Text(key)).toStdString(), ErrorCode::Busy);
                }
                // A refused lock variant costs only that lock state; the plain grab stays.
                continue;
            }
            grabbed.grabs.push_back({root, mask});
        }
    }
    if (grabbed.grabs.empty())
        return Error(tr("%1 could not be taken.").arg(Text(key)).toStdString());
    // Installed once and kept through key changes, since it passes everything on while no grab is
    // held.
    if (!m_filtering) {
        qGuiApp->installNativeEventFilter(this);
        m_filtering = true;
    }
    return {};
}

void CHotKey::Unregister(Grabbed& grabbed)
{
    if (grabbed.grabs.empty())
        return;
    if (xcb_connection_t* connection = X11Connection()) {
        for (const Grab& grab : grabbed.grabs)
            xcb_ungrab_key(connection, grabbed.keycode, grab.root, grab.modifiers);
        // Ungrabs have no reply to wait for; unflushed, they could linger in the output buffer and
        // keep the key taken.
        xcb_flush(connection);
    }
    grabbed.grabs.clear();
}

bool CHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || m_grabbed.grabs.empty())
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks an event sent by another client; the type is in the lower seven.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto* press = static_cast<const xcb_key_press_event_t*>(message);
    // Only the eight modifier bits count; the lock keys and mouse buttons
    // may be in any state.
    const auto held = static_cast<std::uint16_t>(press->state & 0xff & ~m_grabbed.lockMasks);
    // With Caps Lock on, Super+J arrives as state 0x42; lock masks of 0x12 taken off leave 0x40,
    // which matches.
    if (press->detail != m_grabbed.keycode || held != m_grabbed.modifiers)
        return false;
    // Told once this event is through: Qt still takes the key press's time
    // from it, and the window manager lets a window raised by the user's own
    // key press come to the front.
    QMetaObject::invokeMethod(this, &CHotKey::activated, Qt::QueuedConnection);
    return false;
}
