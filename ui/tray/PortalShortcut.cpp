/*
 * Obtains a shortcut from the desktop portal in a chain of asynchronous D-Bus steps: Bind() probes
 * for the interface, CreateSession() opens a session, and BindShortcut() asks for the shortcut in
 * it. The last two go through Request(), which tracks a single request in m_pendingRequest and
 * m_pendingSlot; the response handlers must call StopListening() before the next one starts. After
 * that, presses arrive at OnActivated. A step that fails emits finished(false) and the chain stops
 * there.
 */
#include "ui/tray/PortalShortcut.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>

#include <utility>

namespace {

constexpr auto kPortalService = "org.freedesktop.portal.Desktop";
constexpr auto kPortalPath = "/org/freedesktop/portal/desktop";
constexpr auto kShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr auto kRequestInterface = "org.freedesktop.portal.Request";

// One shortcut as the portal takes it: its id and its properties, a(sa{sv}).
struct ShortcutEntry {
    QString id;
    QVariantMap properties;
};
using ShortcutList = QList<ShortcutEntry>;

QDBusArgument& operator<<(QDBusArgument& argument, const ShortcutEntry& entry)
{
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

// Must read the fields in the order the writer puts them, as the signature has them.
const QDBusArgument& operator>>(const QDBusArgument& argument, ShortcutEntry& entry)
{
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

QString NewToken()
{
    // A fresh token gives each request its own path, so a late answer to one is not taken for
    // another's. It becomes part of an object path, which allows only letters, digits and
    // underscores.
    return QStringLiteral("lumidex%1").arg(QRandomGenerator::global()->generate());
}

// An object path in a results map, sent as 'o' or, by older portals, as 's'.
QString PathIn(const QVariant& value)
{
    if (value.canConvert<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

} // namespace

Q_DECLARE_METATYPE(ShortcutEntry)

CPortalShortcut::CPortalShortcut(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus))
{
    // QtDBus can marshal the list BindShortcut wraps in a QVariant only once its types are
    // registered.
    qDBusRegisterMetaType<ShortcutEntry>();
    qDBusRegisterMetaType<ShortcutList>();
}

CPortalShortcut::~CPortalShortcut()
{
    // Nothing here waits: send() expects no reply, so a slow portal cannot hold up destruction.
    StopListening();
    if (!m_session.isEmpty()) {
        m_bus.send(QDBusMessage::createMethodCall(kPortalService, m_session, QStringLiteral("org.freedesktop.portal.Session"),
                                                  QStringLiteral("Close")));
    }
}

void CPortalShortcut::Bind()
{
    if (!m_bus.isConnected())
        return;
    // A portal that does not offer the interface has no version of it.
    QDBusMessage version = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                          QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
    version << QString::fromLatin1(kShortcutsInterface) << QStringLiteral("version");
    // The watcher is a child of this object, so it goes too if the object is destroyed before the
    // reply.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(version), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        if (call->isError()) {
            emit finished(false);
            return;
        }
        CreateSession();
    });
}

void CPortalShortcut::CreateSession()
{
    // This token names the request and must be the one passed to Request(), which works out the
    // answer's path from it. The session's token is not kept, as its path comes back in the
    // results.
    const QString token = NewToken();
    const QVariantMap options{{QStringLiteral("handle_token"), token},
                              {QStringLiteral("session_handle_token"), NewToken()}};
    if (!Request(QStringLiteral("CreateSession"), {options}, token, SLOT(OnSessionResponse(uint, QVariantMap))))
        emit finished(false);
}

void CPortalShortcut::OnSessionResponse(uint response, const QVariantMap& results)
{
    // Must come before BindShortcut(), whose Request() overwrites the path and slot needed to
    // disconnect this one.
    StopListening();
    m_session = PathIn(results.value(QStringLiteral("session_handle")));
    // Response 0 means success; a missing session_handle gives an empty path and counts as
    // failure.
    if (response != 0 || m_session.isEmpty()) {
        emit finished(false);
        return;
    }
    // Connected before the shortcut is bound, so that no press after the binding is missed.
    if (!m_bus.connect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("Activated"), this,
                       SLOT(OnActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)))) {
        emit finished(false);
        return;
    }
    BindShortcut();
}

void CPortalShortcut::BindShortcut()
{
    // m_trigger is read only now, so a change made while the session was being created is already
    // in it.
    const ShortcutList shortcuts{
        {QString::fromLatin1(kShortcutId),
         {{QStringLiteral("description"), tr("Show the Lumidex window")},
          {QStringLiteral("preferred_trigger"), m_trigger}}}};
    const QString token = NewToken();
    const QVariantMap options{{QStringLiteral("handle_token"), token}};
    if (!Request(QStringLiteral("BindShortcuts"),
                 {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts), QString(), options},
                 token, SLOT(OnBindResponse(uint, QVariantMap))))
        emit finished(false);
}

void CPortalShortcut::SetPreferredTrigger(const QString& trigger)
{
    if (trigger == m_trigger)
        return;
    m_trigger = trigger;
    if (m_session.isEmpty())
        return; // asked for when the session is made
    // A second request would overwrite the pending one's path and slot. Several changes in the
    // meantime need just one more call, which sends the latest trigger.
    if (!m_pendingRequest.isEmpty()) {
        m_bindAgain = true;
        return;
    }
    BindShortcut();
}

void CPortalShortcut::OnBindResponse(uint response, const QVariantMap& results)
{
    StopListening();
    ShortcutList bound;
    // QtDBus leaves the nested list as a raw QDBusArgument, unpacked by the operator above. Any
    // response but 0 leaves `bound` empty.
    if (response == 0)
        results.value(QStringLiteral("shortcuts")).value<QDBusArgument>() >> bound;
    // m_bound is only ever raised: a refused change of trigger leaves an earlier binding counted.
    for (const ShortcutEntry& entry : bound)
        m_bound = m_bound || entry.id == QLatin1String(kShortcutId);
    emit finished(m_bound);
    // The flag is cleared before asking, so a change during the new request can set it again.
    if (std::exchange(m_bindAgain, false))
        BindShortcut();
}

void CPortalShortcut::OnActivated(const QDBusObjectPath& session, const QString& shortcutId, qulonglong,
                                  const QVariantMap&)
{
    // The signal comes from the portal's shared object, not from the session's own, so the session
    // has to be compared too.
    if (session.path() == m_session && shortcutId == QLatin1String(kShortcutId))
        emit activated();
}

bool CPortalShortcut::Request(const QString& method, const QList<QVariant>& arguments, const QString& token,
                              const char* slot)
{
    // Listening before asking: the answer may come before the call returns.
    const QString path = RequestPath(token);
    if (!m_bus.connect(kPortalService, path, kRequestInterface, QStringLiteral("Response"), this, slot))
        return false;
    m_pendingRequest = path;
    // SLOT() yields a string literal, so the bare pointer stays valid.
    m_pendingSlot = slot;

    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcutsInterface, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, path](QDBusPendingCallWatcher* reply) {
        reply->deleteLater();
        // A successful return only means the request was accepted; the result comes by Response.
        // The path comparison drops an error for a request already answered or replaced.
        if (reply->isError() && m_pendingRequest == path) {
            StopListening();
            emit finished(false);
        }
    });
    return true;
}

// The portal's request objects live at a path made of the caller's unique
// name and the token it chose.
QString CPortalShortcut::RequestPath(const QString& token) const
{
    // A unique name of ":1.42" becomes "1_42", so with the token "lumidex7" the path ends in
    // "request/1_42/lumidex7".
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

void CPortalShortcut::StopListening()
{
    if (m_pendingRequest.isEmpty())
        return;
    // Disconnecting takes the same path and slot that Request() connected, so they are cleared
    // only afterwards.
    m_bus.disconnect(kPortalService, m_pendingRequest, kRequestInterface, QStringLiteral("Response"), this,
                     m_pendingSlot);
    m_pendingRequest.clear();
    m_pendingSlot = nullptr;
}
