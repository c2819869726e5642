#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <QVector>

// A stand-in for the desktop's notification service: it owns
// org.freedesktop.Notifications on the bus it is registered on and keeps
// every notification it is asked to show.
class NotificationRecorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Notification {
        QString appName;
        uint replacesId;
        QString icon;
        QString summary;
        QString body;
        int timeout;
        QVariantMap hints;
    };

    QVector<Notification> notifications;

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList&, const QVariantMap& hints, int timeout)
    {
        notifications.push_back({appName, replacesId, icon, summary, body, timeout, hints});
        emit received(notifications.back());
        // A replaced notification keeps its id, as the service's rules say.
        return replacesId != 0 ? replacesId : static_cast<uint>(notifications.size()) + 100;
    }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    void CloseNotification(uint) {}

signals:
    void received(const NotificationRecorder::Notification& notification);
};
