#include "ui/tray/SystemTray.h"

#include "ui/desktop/SingleInstance.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFont>

namespace {

constexpr auto kNotificationsService = "org.freedesktop.Notifications";
constexpr auto kNotificationsPath = "/org/freedesktop/Notifications";
constexpr auto kNotificationsInterface = "org.freedesktop.Notifications";
// The information icon of the icon theme, as a balloon has it. No image goes
// with it: a notification service shows an image in the icon's place.
constexpr auto kIconName = "dialog-information";

// Tells the service which program the notification comes from, so that it
// can show the program's own name and icon beside it.
QVariantMap NotificationHints()
{
    return {{QStringLiteral("desktop-entry"), CSingleInstance::AppId()}};
}

} // namespace

CSystemTray::CSystemTray(QObject* parent)
    : QObject(parent),
      m_open(m_menu.addAction(QStringLiteral("Open"))),
      m_options(m_menu.addAction(QStringLiteral("Options…"))),
      m_about(m_menu.addAction(QStringLiteral("About"))),
      m_exit(m_menu.addAction(QStringLiteral("Exit")))
{
    // "Open" is the default item: bold, and what a double click does.
    QFont bold = m_open->font();
    bold.setBold(true);
    m_open->setFont(bold);
    m_menu.setDefaultAction(m_open);

    connect(m_open, &QAction::triggered, this, &CSystemTray::openRequested);
    connect(m_options, &QAction::triggered, this, &CSystemTray::optionsRequested);
    connect(m_about, &QAction::triggered, this, &CSystemTray::aboutRequested);
    connect(m_exit, &QAction::triggered, this, &CSystemTray::exitRequested);
    connect(&m_icon, &QSystemTrayIcon::activated, this, &CSystemTray::OnActivated);

    m_icon.setToolTip(QStringLiteral("Lumidex"));
    m_icon.setContextMenu(&m_menu);
}

CSystemTray::~CSystemTray()
{
    m_icon.hide();
}

bool CSystemTray::AddTrayIcon(const QIcon& icon)
{
    m_icon.setIcon(icon);
    m_icon.show();
    return IsTrayAvailable();
}

bool CSystemTray::IsTrayAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QString CSystemTray::BalloonText(const QString& text)
{
    if (text.size() <= kBalloonMaxLength)
        return text;
    qsizetype length = kBalloonMaxLength;
    if (text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

void CSystemTray::ShowBalloon(const QString& text)
{
    if (!m_notificationsShown)
        return;
    const QString body = BalloonText(text);
    if (!QDBusConnection::sessionBus().isConnected()) {
        ShowTrayMessage(body);
        return;
    }
    // Replacing needs the id of the notification before; until it is known,
    // the texts wait their turn.
    if (m_notifying) {
        m_waiting << body;
        return;
    }
    Notify(body);
}

void CSystemTray::Notify(const QString& body)
{
    QDBusMessage notify = QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath,
                                                         kNotificationsInterface, QStringLiteral("Notify"));
    notify << QStringLiteral("Lumidex")          // app_name
           << m_notificationId                   // replaces_id
           << QString::fromLatin1(kIconName)     // app_icon
           << QStringLiteral("Lumidex")          // summary
           << body                               // body
           << QStringList()                      // actions
           << NotificationHints()                // hints
           << kBalloonTimeoutMs;                 // expire_timeout

    // Asynchronous: a notification service that is slow to start must never
    // freeze the window. No answer (no service owns the name and none can be
    // activated) comes back as an error reply, and the tray shows the text.
    m_notifying = true;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, body](QDBusPendingCallWatcher* finished) { OnNotifyFinished(finished, body); });
}

void CSystemTray::OnNotifyFinished(QDBusPendingCallWatcher* watcher, const QString& text)
{
    watcher->deleteLater();
    m_notifying = false;
    const QDBusPendingReply<uint> reply = *watcher;
    if (reply.isError())
        ShowTrayMessage(text);
    else
        m_notificationId = reply.value();
    if (!m_waiting.isEmpty())
        Notify(m_waiting.takeFirst());
}

void CSystemTray::ShowTrayMessage(const QString& text)
{
    m_icon.showMessage(QStringLiteral("Lumidex"), text, QSystemTrayIcon::Information, kBalloonTimeoutMs);
}

void CSystemTray::OnActivated(QSystemTrayIcon::ActivationReason reason)
{
    // A single click does nothing; the menu comes with the right button.
    if (reason == QSystemTrayIcon::DoubleClick)
        emit openRequested();
}
