#include "ui/desktop/SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <cstdio>

namespace {

constexpr auto kApplicationInterface = "org.freedesktop.Application";
// A first instance that does not answer in this time is hung or stopped; the
// user who started Lumidex gets a window of this start's own instead.
constexpr int kHandOverTimeoutMs = 5000;

// A platform-data entry the first instance applies before it shows itself:
// Wayland lets a window take the focus only with the launcher's token.
void UseActivationToken(const QVariantMap& platformData)
{
    const QString token = platformData.value(QStringLiteral("activation-token")).toString();
    if (!token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
}

} // namespace

QString CSingleInstance::AppId()
{
    return QStringLiteral("com.zelsoftware.Lumidex");
}

QString CSingleInstance::ObjectPath()
{
    return QLatin1Char('/') + AppId().replace(QLatin1Char('.'), QLatin1Char('/'));
}

QVariantMap CSingleInstance::LaunchPlatformData()
{
    QVariantMap data;
    if (const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN"); !token.isEmpty())
        data.insert(QStringLiteral("activation-token"), token);
    if (const QString id = qEnvironmentVariable("DESKTOP_STARTUP_ID"); !id.isEmpty())
        data.insert(QStringLiteral("desktop-startup-id"), id);
    return data;
}

CSingleInstance::CSingleInstance(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus)) {}

CSingleInstance::~CSingleInstance()
{
    if (!m_owner)
        return;
    m_bus.unregisterObject(ObjectPath());
    m_bus.unregisterService(AppId());
}

CSingleInstance::Role CSingleInstance::Claim(bool show, const QVariantMap& platformData)
{
    if (!m_bus.isConnected() || !m_bus.interface())
        return Role::Alone;

    // The object is in place before the name is taken, so that a start racing
    // this one finds an instance that answers.
    if (!m_bus.registerObject(ObjectPath(), this, QDBusConnection::ExportScriptableSlots))
        return Role::Alone;
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> claimed = m_bus.interface()->registerService(
        AppId(), QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (claimed.isValid() && claimed.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_owner = true;
        return Role::Owner;
    }
    m_bus.unregisterObject(ObjectPath());
    if (!claimed.isValid())
        return Role::Alone;
    if (!show)
        return Role::Running;

    QDBusMessage activate =
        QDBusMessage::createMethodCall(AppId(), ObjectPath(), kApplicationInterface, QStringLiteral("Activate"));
    activate << platformData;
    const QDBusMessage reply = m_bus.call(activate, QDBus::Block, kHandOverTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return Role::HandedOver;
    std::fprintf(stderr, "lumidex: the running instance did not answer (%s); starting another one\n",
                 qPrintable(reply.errorMessage()));
    return Role::Alone;
}

void CSingleInstance::Activate(const QVariantMap& platformData)
{
    UseActivationToken(platformData);
    emit showRequested();
}

void CSingleInstance::Open(const QStringList&, const QVariantMap& platformData)
{
    Activate(platformData);
}

void CSingleInstance::ActivateAction(const QString&, const QVariantList&, const QVariantMap& platformData)
{
    Activate(platformData);
}
