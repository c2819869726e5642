#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusPendingCallWatcher;

// A global shortcut from the desktop portal (org.freedesktop.portal.
// GlobalShortcuts), for sessions where no program may grab a key itself, as
// on Wayland. It asks for Super+J; the desktop may ask the user first, or
// give another key. Everything is asynchronous: a portal that is slow,
// absent or without the interface never holds up the window, and then the
// shortcut is simply not there. The session is closed when the object goes.
class CPortalShortcut : public QObject {
    Q_OBJECT

public:
    // The shortcut's id with the portal and the trigger asked for, in the
    // notation the desktop's shortcut settings use.
    static constexpr const char* kShortcutId = "show";
    static constexpr const char* kPreferredTrigger = "LOGO+j";

    explicit CPortalShortcut(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~CPortalShortcut() override;
    CPortalShortcut(const CPortalShortcut&) = delete;
    CPortalShortcut& operator=(const CPortalShortcut&) = delete;

    // Starts asking the portal for the shortcut.
    void Bind();
    // The trigger to ask for, in the notation above; asked again at once
    // when the portal has a session already (the desktop decides).
    void SetPreferredTrigger(const QString& trigger);
    const QString& PreferredTrigger() const { return m_trigger; }
    // The portal has bound the shortcut: pressing it reaches Lumidex.
    bool IsBound() const { return m_bound; }

signals:
    // The user pressed the shortcut.
    void activated();
    // The portal answered: the shortcut is bound now, or will not be.
    void finished(bool bound);

private slots:
    void OnSessionResponse(uint response, const QVariantMap& results);
    void OnBindResponse(uint response, const QVariantMap& results);
    void OnActivated(const QDBusObjectPath& session, const QString& shortcutId, qulonglong timestamp,
                     const QVariantMap& options);

private:
    void CreateSession();
    void BindShortcut();
    // Sends `call` to the portal; a request is answered later by a Response
    // signal at the path its `token` gives, to which `slot` is connected first.
    bool Request(const QString& method, const QList<QVariant>& arguments, const QString& token, const char* slot);
    QString RequestPath(const QString& token) const;
    void StopListening();

    QDBusConnection m_bus;
    QString m_session;
    QString m_pendingRequest;
    const char* m_pendingSlot = nullptr;
    QString m_trigger = QString::fromLatin1(kPreferredTrigger);
    bool m_bindAgain = false; // the trigger changed while a request was under way
    bool m_bound = false;
};
