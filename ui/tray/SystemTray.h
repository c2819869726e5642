#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

class QAction;
class QDBusPendingCallWatcher;

// The icon in the notification area, its menu ("Open", "Options…", "About",
// "Exit") and
// the balloons that tell of indexing runs. A balloon is a desktop
// notification with the summary "Lumidex", the information icon and a time-out
// of ten seconds, and it takes the place of the one before (a run's "completed" replaces its "started") rather than stacking
// under it; where no notification service answers, the tray's own message
// bubble shows it instead. The icon comes back by itself when the
// tray host restarts (QSystemTrayIcon follows the tray's selection and the
// StatusNotifierWatcher) and is removed when this object goes.
class CSystemTray : public QObject {
    Q_OBJECT

public:
    static constexpr int kBalloonTimeoutMs = 10000;
    static constexpr int kBalloonMaxLength = 255;

    explicit CSystemTray(QObject* parent = nullptr);
    ~CSystemTray() override;

    // Shows the icon with the tooltip "Lumidex". False when the desktop
    // offers no tray at this moment; the icon still appears once one starts.
    bool AddTrayIcon(const QIcon& icon);
    // Tells `text` in a balloon, unless the user turned notifications off.
    void ShowBalloon(const QString& text);
    void SetNotificationsShown(bool shown) { m_notificationsShown = shown; }

    // The desktop has a tray to show the icon in right now.
    static bool IsTrayAvailable();
    // The text a balloon shows: cut at 255 characters, never inside a
    // surrogate pair.
    static QString BalloonText(const QString& text);

    QMenu* Menu() { return &m_menu; }
    QAction* OpenAction() const { return m_open; }
    QAction* OptionsAction() const { return m_options; }
    QAction* AboutAction() const { return m_about; }
    QAction* ExitAction() const { return m_exit; }

signals:
    void openRequested();
    void optionsRequested();
    void aboutRequested();
    void exitRequested();

protected:
    // The fallback where no notification service took the balloon.
    virtual void ShowTrayMessage(const QString& text);

private:
    void OnActivated(QSystemTrayIcon::ActivationReason reason);
    void Notify(const QString& body);
    void OnNotifyFinished(QDBusPendingCallWatcher* watcher, const QString& text);

    QMenu m_menu;
    QAction* m_open;
    QAction* m_options;
    QAction* m_about;
    QAction* m_exit;
    QSystemTrayIcon m_icon{this};
    // The notification shown last, which the next one replaces; 0 for none.
    uint m_notificationId = 0;
    // A notification is on its way: the next ones wait for its id, in order.
    bool m_notifying = false;
    QStringList m_waiting;
    bool m_notificationsShown = true;
};
