/*
 * Broadcasts the startup-notification "remove" message for one startup id to the X11 root window.
 * The id is quoted if needed, put into one NUL-terminated text and cut into client messages, sent
 * in order from a short-lived window that ties the pieces together. Without an X11 connection, an
 * id or the two atoms, nothing is sent.
 */
#include "ui/StartupFeedback.h"

#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// The message's bytes go 20 to a client message.
constexpr std::size_t kChunk = 20;

// Waits for the server's answer; the 0 (only_if_exists) makes it create a name it does not know
// yet. A failed request gives XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// A value of the startup-notification protocol, quoted where it must be.
QByteArray Quoted(const QByteArray& value)
{
    if (!value.contains(' ') && !value.contains('"') && !value.contains('\\'))
        return value;
    // For example, a "b becomes "a \"b".
    QByteArray quoted = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

} // namespace

void EndStartupFeedback(const QString& startupId)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection || startupId.isEmpty())
        return;

    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t begin = Atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = Atom(connection, "_NET_STARTUP_INFO");
    if (begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE)
        return;

    // The protocol names a window of the sender in each message.
    const xcb_window_t sender = xcb_generate_id(connection);
    // Override-redirect keeps the window manager from managing this window.
    const std::uint32_t overrideRedirect = 1;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, sender, root, -100, -100, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);

    const QByteArray message = "remove: ID=" + Quoted(startupId.toUtf8());
    // The NUL tells the receiver where the text ends. A 30-byte plain id gives 11 + 30 + 1 = 42
    // bytes, sent as 20, 20 and 2; event{} leaves the last message's unused bytes zero.
    const std::size_t length = static_cast<std::size_t>(message.size()) + 1; // with its terminating NUL
    for (std::size_t offset = 0; offset < length; offset += kChunk) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = sender;
        event.type = offset == 0 ? begin : more;
        std::memcpy(event.data.data8, message.constData() + offset, std::min(kChunk, length - offset));
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_PROPERTY_CHANGE, reinterpret_cast<const char*>(&event));
    }
    xcb_destroy_window(connection, sender);
    // xcb only queues the requests above, and no reply is awaited that would push them out.
    xcb_flush(connection);
}
