#pragma once

#include "platform/Result.h"

#include <QString>

// Whether Lumidex starts at login: its entry in the desktop's autostart
// folders (the XDG autostart rules). The user's own entry, in
// $XDG_CONFIG_HOME/autostart (~/.config/autostart), decides; without one, an
// entry installed for everyone ($XDG_CONFIG_DIRS/autostart, /etc/xdg/autostart)
// does. Turning it on writes the user's entry; turning it off removes it, or,
// where an entry for everyone would start Lumidex still, writes one that
// hides it, for this user alone.
class Autostart {
public:
    // The entry's file name, the same as `make install` writes.
    static QString EntryName();

    // The user's entry.
    static QString UserEntryPath();
    bool IsEnabled() const;
    // Starts `program` with --hidden at login, or no longer starts Lumidex.
    Status SetEnabled(bool enabled, const QString& program);

private:
    // The entry for everyone that applies, or empty.
    static QString SystemEntryPath();
    // The entry at `path` starts the program (it is not hidden nor switched off).
    static bool Starts(const QString& path);
};
