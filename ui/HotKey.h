#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <cstdint>
#include <vector>

// The global hot key Super+J, grabbed on the X11 root windows with its
// Caps Lock and Num Lock variants so that it works whatever the lock keys
// say. Where no global key can be grabbed (not an X11 session, or another
// program holds the key) it is silently absent. Released when the object goes.
class CHotKey : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit CHotKey(QObject* parent = nullptr);
    ~CHotKey() override;

    bool IsRegistered() const { return !m_grabs.empty(); }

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

    std::uint8_t m_keycode = 0;
    std::uint16_t m_superMask = 0;
    std::uint16_t m_lockMasks = 0;
    std::vector<Grab> m_grabs;
};
