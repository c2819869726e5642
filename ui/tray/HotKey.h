#pragma once

#include "platform/Result.h"

#include <QAbstractNativeEventFilter>
#include <QKeySequence>
#include <QObject>

#include <cstdint>
#include <vector>

class CPortalShortcut;

// The global hot key (Super+J unless the settings name another), grabbed on
// the X11 root windows with its Caps Lock and Num Lock variants so that it
// works whatever the lock keys say. Where no program may grab a key (a
// Wayland session) it is asked of the desktop portal's global shortcuts
// instead. Where neither is possible (another program holds the key, no
// portal offers shortcuts) it is absent. Released when the object goes.
class CHotKey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit CHotKey(QObject* parent = nullptr);
    // `key`: one key with its modifiers; empty for no hot key at all.
    explicit CHotKey(const QKeySequence& key, QObject* parent = nullptr);
    ~CHotKey() override;

    // The key (or the one the portal gave) reaches Lumidex.
    bool IsRegistered() const;
    // The key asked for.
    const QKeySequence& Key() const { return m_key; }
    // Takes `key` in place of the key held: on X11 it is grabbed at once and
    // the old key released; when another program holds it (Busy), or it is
    // no key a keyboard has, the old key is kept and the reason told. Where
    // the portal gives shortcuts, it is handed to the desktop, which decides.
    Status SetKey(const QKeySequence& key);
    // The key in the notation of the desktop portal's shortcuts ("LOGO+j"),
    // empty when it has no such name.
    static QString PortalTrigger(const QKeySequence& key);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void activated();

private:
    struct Grab {
        std::uint32_t root;
        std::uint16_t modifiers;
    };
    // The grabs of one key.
    struct Grabbed {
        std::uint8_t keycode = 0;
        std::uint16_t modifiers = 0;
        std::uint16_t lockMasks = 0; // Caps Lock's and Num Lock's bits, which may be in any state
        std::vector<Grab> grabs;
    };

    Status Register(const QKeySequence& key, Grabbed& grabbed);
    void Unregister(Grabbed& grabbed);
    void UsePortal();

    QKeySequence m_key;
    Grabbed m_grabbed;
    bool m_filtering = false;
    CPortalShortcut* m_portal = nullptr;
};
