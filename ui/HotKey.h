#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <vector>

class CPortalShortcut;

// The global hot key Super+J, grabbed on the X11 root windows with its
// Caps Lock and Num Lock variants so that it works whatever the lock keys
// say. Where no program may grab a key (a Wayland session) it is asked of the
// desktop portal's global shortcuts instead. Where neither is possible
// (another program holds the key, no portal offers shortcuts) it is silently
// absent. Released when the object goes.
class CHotKey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit CHotKey(QObject* parent = nullptr);
    ~CHotKey() override;

    // Super+J (or the key the portal gave) reaches Lumidex.
    bool IsRegistered() const;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void activated();

private:
    struct Grab {
        std::uint32_t root;
        std::uint16_t modifiers;
    };

    bool Register();
    void Unregister();
    void UsePortal();

    std::uint8_t m_keycode = 0;
    std::uint16_t m_superMask = 0;
    std::uint16_t m_lockMasks = 0;
    std::vector<Grab> m_grabs;
    CPortalShortcut* m_portal = nullptr;
};
