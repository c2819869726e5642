#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

// Lumidex runs once per session. The running instance owns the application's
// well-known name on the session bus (its desktop entry's id) and answers the
// desktop's standard application interface there: a later start asks it to
// show its window and ends. Without a session bus each start runs on its own.
class CSingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    enum class Role {
        Alone,      // no session bus, or no answer from it: this start runs on its own
        Owner,      // this start owns the name: it is the one instance
        HandedOver, // another instance runs and was asked to show: this start ends
        Running,    // another instance runs and was left as it is
    };

    // The application's id: the desktop entry's name and the bus name.
    static QString AppId();
    // The object the instance answers on, the id as a path.
    static QString ObjectPath();
    // What the launcher gave this start to let its window come to the front
    // (a startup id, an activation token), read from the environment; to be
    // taken before the application object consumes them.
    static QVariantMap LaunchPlatformData();

    explicit CSingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    // Gives the name up, for a next start to take.
    ~CSingleInstance() override;
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // Takes the name, or finds the instance that holds it and, when `show`,
    // asks it to show its window with `platformData`.
    Role Claim(bool show, const QVariantMap& platformData = {});

public slots:
    // The desktop's application interface: each brings the window forward.
    Q_SCRIPTABLE void Activate(const QVariantMap& platformData);
    Q_SCRIPTABLE void Open(const QStringList& uris, const QVariantMap& platformData);
    Q_SCRIPTABLE void ActivateAction(const QString& actionName, const QVariantList& parameter,
                                     const QVariantMap& platformData);

signals:
    // Another start, `lumidex --show` or the desktop asked for the window.
    void showRequested();

private:
    QDBusConnection m_bus;
    bool m_owner = false;
};
