#include "ui/SystemTray.h"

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

} // namespace

CSystemTray::CSystemTray(QObject* parent)
    : QObject(parent),
      m_open(m_menu.addAction(QStringLiteral("Open"))),
      m_about(m_menu.addAction(QStringLiteral("About"))),
      m_exit(m_menu.addAction(QStringLiteral("Exit")))
{
    // "Open" is the default item: bold, and what a double click does.
    QFont bold = m_open->font();
    bold.setBold(true);
    m_open->setFont(bold);
    m_menu.setDefaultAction(m_open);

    connect(m_open, &QAction::triggered, this, &CSystemTray::openRequested);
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
    const QString body = BalloonText(text);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        ShowTrayMessage(body);
        return;
    }

    QDBusMessage notify = QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath,
                                                         kNotificationsInterface, QStringLiteral("Notify"));
    notify << QStringLiteral("Lumidex")           // app_name
           << 0u                                  // replaces_id
           << QStringLiteral("dialog-information") // app_icon
           << QStringLiteral("Lumidex")           // summary
           << body                                // body
           << QStringList()                       // actions
           << QVariantMap()                       // hints
           << kBalloonTimeoutMs;                  // expire_timeout

    // Asynchronous: a notification service that is slow to start must never
    // freeze the window. No answer (no service owns the name and none can be
    // activated) comes back as an error reply, and the tray shows the text.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(notify), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, body](QDBusPendingCallWatcher* finished) { OnNotifyFinished(finished, body); });
}

void CSystemTray::OnNotifyFinished(QDBusPendingCallWatcher* watcher, const QString& text)
{
    watcher->deleteLater();
    if (watcher->isError())
        ShowTrayMessage(text);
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
